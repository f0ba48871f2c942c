/*
 * Resolves the device a chip command talks to and reports what happened to its ports.
 * Target::Resolve starts a simulated chip under --sim; otherwise it expands -p through GivenPorts
 * and accepts a single port. Each refusal writes one line on stderr and yields an empty path,
 * which callers treat as failure. The Target owns the simulated chip's server, so it must outlive
 * any use of that path. AddLinkCommand registers a subcommand whose stored run hands a link-only
 * function to RunChipCommand.
 */
#include "cli/chip_session.h"

#include <cstdio>

#include "cli/console_output.h"
#include "text/message.h"

namespace corvel::cli {

namespace {

// A finished line on stderr, written whole.
void ErrorLine(std::string_view line) {
  // The newline is appended before the single fwrite, so the text and its newline go out in one
  // write.
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace

std::optional<std::vector<PortEntry>> GivenPorts(const GlobalOptions& global, const PortSystem& system) {
  if (global.ports.empty()) {
    ErrorLine(text::Say("需要 -p PORT (串口设备) 或 --sim"));
    return std::nullopt;
  }
  auto ports = ResolvePorts(global.ports, system);
  if (!ports) {
    ErrorLine(ports.error().text);
    return std::nullopt;
  }
  return std::move(*ports);
}

std::string Target::StartSim(const GlobalOptions& global) {
  sim::SimOptions options;
  options.initialRate = global.baud;
  // Held in sim_, so the simulated chip keeps running after this returns; a second call destroys
  // the earlier server.
  sim_ = std::make_unique<sim::PtyServer>();
  auto path = sim_->Start(options);
  if (!path) {
    ErrorLine(text::Format("无法启动模拟芯片: {}", path.error().text));
    return {};
  }
  return *path;
}

std::string Target::Resolve(const GlobalOptions& global) {
  if (global.sim) return StartSim(global);
  auto ports = GivenPorts(global, SystemPorts());
  if (!ports) return {};
  // A wildcard matching two devices is refused here rather than using the first match.
  if (ports->size() > 1) {
    ErrorLine(text::Say("此命令只能用于一个串口"));
    return {};
  }
  return ports->front().path;
}

void ReportOpenFailure(const std::string& path, const Error& error) {
  ConsoleOutput::Get().Error({}, OpenFailureText(path, error));
}

void ReportWritten(PortSink& sink, const config::OutputFile& file) {
  if (file.viaLink) {
    sink.AppendError(text::Format("文件已写入: {} -> {}", file.path, file.target) + "\n");
  } else {
    sink.AppendError(text::Format("文件已写入: {}", file.path) + "\n");
  }
}

void AddLinkCommand(CLI::App& app, const GlobalOptions& global, CommandRun& run, const char* name,
                    const char* summary, bool (*operation)(link::Link&)) {
  CLI::App* command = app.add_subcommand(name, summary);
  // Parsing only stores the work in run, so no port is touched yet; global and run are captured by
  // reference and must outlive the run.
  command->callback([&run, &global, name, operation] {
    run = [&global, name, operation] {
      return RunChipCommand(global, name, [operation](OperationContext& chip) {
        // A false from operation becomes the failure the chip context reports, not a fixed status.
        return operation(chip.link) ? Outcome::kOk : chip.ChipFailure();
      });
    };
  });
}

}  // namespace corvel::cli
