#include "cli/chip_session.h"

#include <cstdio>

#include "cli/console_output.h"
#include "serial/open_failure.h"
#include "text/translation.h"

namespace corvel::cli {

namespace {

constexpr const char* kNoPortText = "需要 -p PORT (串口设备) 或 --sim\n";
constexpr const char* kOnePortOnlyText = "此命令只能用于一个串口\n";

}  // namespace

std::optional<std::vector<PortEntry>> GivenPorts(const GlobalOptions& global, const PortSystem& system) {
  if (global.ports.empty()) {
    std::fputs(Tr(kNoPortText), stderr);
    return std::nullopt;
  }
  auto ports = ResolvePorts(global.ports, system);
  if (!ports) {
    std::fprintf(stderr, "%s\n", ports.error().text.c_str());
    return std::nullopt;
  }
  return std::move(*ports);
}

std::string Target::StartSim(const GlobalOptions& global) {
  sim::SimOptions options;
  options.initialRate = global.baud;
  sim_ = std::make_unique<sim::PtyServer>();
  auto path = sim_->Start(options);
  if (!path) {
    std::fprintf(stderr, Tr("无法启动模拟芯片: %s\n"), path.error().text.c_str());
    return {};
  }
  return *path;
}

std::string Target::Resolve(const GlobalOptions& global) {
  if (global.sim) return StartSim(global);
  auto ports = GivenPorts(global, SystemPorts());
  if (!ports) return {};
  if (ports->size() > 1) {
    std::fputs(Tr(kOnePortOnlyText), stderr);
    return {};
  }
  return ports->front().path;
}

std::string OpenFailureText(const std::string& path, const Error& error) {
  return Tr("没有发现此串口或被占用\n") + serial::DescribeOpenFailure(path, error) + "\n";
}

void ReportOpenFailure(const std::string& path, const Error& error) {
  ConsoleOutput::Get().Error({}, OpenFailureText(path, error));
}

void ReportWritten(StdoutSink& sink, const config::OutputFile& file) {
  if (file.viaLink) {
    sink.AppendError(Tr("文件已写入: ") + file.path + " -> " + file.target + "\n");
  } else {
    sink.AppendError(Tr("文件已写入: ") + file.path + "\n");
  }
}

void AddLinkCommand(CLI::App& app, const GlobalOptions& global, CommandRun& run, const char* name,
                    const char* summary, bool (*operation)(link::Link&)) {
  CLI::App* command = app.add_subcommand(name, summary);
  command->callback([&run, &global, name, operation] {
    run = [&global, name, operation] {
      return RunChipCommand(global, name, [operation](OperationContext& chip) {
        return operation(chip.link) ? Outcome::kOk : chip.ChipFailure();
      });
    };
  });
}

}  // namespace corvel::cli
