// corvel-dl's extension commands (full-erase, read-flash, otp-lock, ...): one
// per option of the extension area's table, its boxes as arguments. They
// share one run function, as the options share one execute button.

#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/argument_text.h"
#include "cli/chip_session.h"
#include "cli/commands.h"
#include "cli/terminal.h"
#include "link/boot_loader.h"
#include "text/message.h"
#include "tools/extension_options.h"
#include "tools/extension_ops.h"
#include "tools/extension_request.h"
#include "tools/load_file.h"

namespace corvel::cli {
namespace {

using tools::ExtensionBox;
using tools::ExtensionOutcome;

// The boxes' texts as the arguments gave them; a box the command does not
// take stays empty, as an untouched box would.
struct ExtensionArgs {
  tools::ExtensionArguments boxes;
  bool yes = false;

  std::string& operator[](ExtensionBox box) { return boxes[static_cast<size_t>(box)]; }
  const std::string& operator[](ExtensionBox box) const { return boxes[static_cast<size_t>(box)]; }
};

void ErrorLine(std::string_view line) { std::fputs(text::Format("{}\n", line).c_str(), stderr); }

bool CanAsk() { return IsTerminal(stdin) && IsTerminal(stderr); }

// The lock's question, on the terminal. Only an explicit yes locks.
bool AskLock(bool yes) {
  if (yes) return true;
  std::fputs(text::Format("{} [y/N] ", text::Say(tools::kLockQuestion)).c_str(), stderr);
  std::fflush(stderr);
  char answer[16] = {};
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
  std::string word;
  for (const char* p = answer; *p != '\0' && *p != '\n' && *p != '\r'; ++p) {
    word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
  }
  return word == "y" || word == "yes";
}

// A failed or cancelled option is the chip's failure: `chipFailure` says how.
Outcome OutcomeOf(ExtensionOutcome outcome, Outcome chipFailure) {
  switch (outcome) {
    case ExtensionOutcome::kDone: return Outcome::kOk;
    case ExtensionOutcome::kRefused: return Outcome::kInput;
    case ExtensionOutcome::kFailed:
    case ExtensionOutcome::kCancelled: return chipFailure;
  }
  return chipFailure;
}

int ExitFor(ExtensionOutcome outcome) { return ExitStatusFor(OutcomeOf(outcome, Outcome::kChipRefused)); }

int RunExtension(const GlobalOptions& global, const tools::ExtensionOptionEntry& entry, const ExtensionArgs& args) {
  std::optional<tools::LoadedData> loaded;
  if (entry.boxes.Has(ExtensionBox::kLoadFile)) {
    auto read = tools::ReadLoadFile(args[ExtensionBox::kLoadFile]);
    if (!read) {
      ErrorLine(read.error().text);
      return kExitUsage;
    }
    loaded = std::move(*read);
  }

  // Every check, and the lock's question, before the port is touched: a
  // refused input sends nothing at all.
  const tools::ExtensionParse parsed =
      tools::ParseExtensionArguments(entry.option, args.boxes, loaded ? &*loaded : nullptr, CheckBoxArgument);
  StdoutSink sink;
  log::Log log(sink);
  if (const tools::ExtensionRefusal* refusal = parsed.refusal()) {
    tools::LogRefusal(*refusal, log);
    if (refusal->argumentError) ErrorLine(*refusal->argumentError);
    return kExitUsage;
  }
  if (entry.confirms) {
    // A lock nobody can confirm is a usage error, not a Cancel: scripts must
    // say --yes.
    const bool needsYes = !args.yes && !CanAsk();
    if (needsYes || !AskLock(args.yes)) {
      const ExtensionOutcome declined = tools::DeclineLock(log);
      if (needsYes) {
        ErrorLine(LockNeedsYesMessage());
        return kExitUsage;
      }
      return ExitFor(declined);
    }
  }

  const tools::ExtensionRequest& request = *parsed.request();
  return RunChipCommand(global, entry.command, [&request](OperationContext& chip) {
    link::BootLoader loader(chip.link);
    // The confirmation was asked above.
    const auto result = tools::ExecuteExtension(loader, request, chip.log, [] { return true; });
    // read-reg: what the window puts into the data box, after every log line.
    chip.resultLine.reset();
    if (result.registerValue) chip.resultLine = tools::RegisterValueText(*result.registerValue);
    return OutcomeOf(result.outcome, chip.ChipFailure());
  });
}

}  // namespace

void SetupExtensionCommands(CLI::App& app, const GlobalOptions& global, CommandRun& run) {
  for (const tools::ExtensionOptionEntry& entry : tools::ExtensionOptions()) {
    auto args = std::make_shared<ExtensionArgs>();
    CLI::App* command = app.add_subcommand(entry.command, entry.summary());
    for (const tools::ExtensionBoxEntry& box : tools::kExtensionBoxes) {
      if (entry.boxes.Has(box.box)) command->add_option(box.argument, (*args)[box.box], box.help())->required();
    }
    if (entry.confirms) command->add_flag("-y,--yes", args->yes, "Lock without asking");
    command->callback([&run, &global, &entry, args] {
      run = [&global, &entry, args] { return RunExtension(global, entry, *args); };
    });
  }
}

}  // namespace corvel::cli
