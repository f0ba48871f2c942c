// corvel-tool: the download tool's window.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_icon.h"
#include "app/main_dialog.h"
#include "app/prompter.h"
#include "app/station_window.h"
#include "app/window_host.h"
#include "base/version.h"
#include "serial/port_list.h"
#include "sim/pty_server.h"

namespace {

// The options QApplication takes out of the command line for itself (its
// platform's too), and whether the next argument is their value.
struct QtOption {
  std::string_view name;
  bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true}, {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowtitle", true}, {"qwindowicon", true}, {"geometry", true},
    {"title", true}, {"icon", true}, {"session", true}, {"display", true}, {"name", true},
    {"style", true}, {"stylesheet", true}, {"reverse", false}, {"testability", false},
    {"widgetcount", false}, {"nograb", false}, {"dograb", false}, {"sync", false},
    {"qmljsdebugger", false},
};

// The arguments as the parser will see them once QApplication has taken out
// its own, for a first reading before there is one. Taking out more than Qt
// does costs nothing: the second reading reports what is left.
QStringList WithoutQtOptions(const QStringList& arguments) {
  QStringList kept;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    bool taken = false;
    if (i > 0 && argument.startsWith(u'-')) {
      const QString word = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
      const QString name = word.section(u'=', 0, 0);
      for (const QtOption& option : kQtOptions) {
        if (name != QLatin1String(option.name.data(), static_cast<qsizetype>(option.name.size()))) continue;
        taken = true;
        if (option.takesValue && name == word) ++i;
        break;
      }
    }
    if (!taken) kept << argument;
  }
  return kept;
}

// Qt takes --name for itself (the X11 resource name); a station's name is
// ours. It is taken out of the arguments before QApplication sees them.
std::string TakeStationName(int& argc, char** argv) {
  std::string name;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--name" && i + 1 < argc) {
      name = argv[++i];
      continue;
    }
    if (argument.starts_with("--name=")) {
      name = std::string(argument.substr(7));
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string stationName = TakeStationName(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("corvel"));
  QCoreApplication::setApplicationName(QStringLiteral("corvel-tool"));
  QCoreApplication::setApplicationVersion(QStringLiteral(CORVEL_VERSION_MAJOR_MINOR));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Download tool for Corvel BLE chips"));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption sim(QStringLiteral("sim"),
                               QStringLiteral("Start a simulated chip in the program and list it as a port."));
  const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                      QStringLiteral("Save a picture of the window to FILE and quit."),
                                      QStringLiteral("FILE"));
  const QCommandLineOption station(QStringLiteral("station"),
                                   QStringLiteral("Open the operator's station view for RECIPE and start its ports."),
                                   QStringLiteral("RECIPE"));
  const QCommandLineOption portOption(QStringList{QStringLiteral("p"), QStringLiteral("port")},
                                QStringLiteral("A port of the station (repeatable)."), QStringLiteral("PORT"));
  const QCommandLineOption db(QStringLiteral("db"),
                              QStringLiteral("The station's record store: a SQLite file (default corvel-station.db), "
                                             "or a PostgreSQL URI shared by the line's stations."),
                              QStringLiteral("DB"), QStringLiteral("corvel-station.db"));
  const QCommandLineOption name(QStringLiteral("name"),
                                QStringLiteral("The station's name in the records (default: the host name)."),
                                QStringLiteral("NAME"));
  parser.addOption(sim);
  parser.addOption(screenshot);
  parser.addOption(station);
  parser.addOption(portOption);
  parser.addOption(db);
  parser.addOption(name);
  {
    // Help, the version and a wrong option need no display; a QApplication
    // aborts without one, so they are answered before it exists.
    const QCoreApplication commandLine(argc, argv);
    const QStringList arguments = WithoutQtOptions(QCoreApplication::arguments());
    // --help-all lists QApplication's own options too, so it waits for one.
    if (!parser.parse(arguments) || !parser.isSet(QStringLiteral("help-all"))) parser.process(arguments);
  }

  QApplication application(argc, argv);
  QApplication::setWindowIcon(corvel::app::AppIcon());
  parser.process(application);

  // The simulated chip serves a pseudo-terminal; its device is listed with
  // the system's ports.
  std::unique_ptr<corvel::sim::PtyServer> simulator;
  std::string simPath;
  if (parser.isSet(sim)) {
    simulator = std::make_unique<corvel::sim::PtyServer>();
    auto started = simulator->Start(corvel::sim::SimOptions{});
    if (!started) {
      QMessageBox::critical(nullptr, QStringLiteral("corvel-tool"),
                            QStringLiteral("The simulated chip did not start: ") +
                                QString::fromStdString(started.error().text));
      return 1;
    }
    simPath = *started;
  }
  auto lister = [simPath] {
    QList<corvel::app::PortChoice> ports;
    for (const corvel::serial::PortDetails& port : corvel::serial::ListPortDetails()) {
      ports.push_back({QString::fromStdString(port.path), QString::fromStdString(port.product)});
    }
    if (!simPath.empty()) ports.push_back(corvel::app::SimulatedChipChoice(QString::fromStdString(simPath)));
    return ports;
  };

  // The language chosen in an earlier run; an unknown value keeps Chinese.
  const QString language =
      QSettings().value(QString::fromUtf8(corvel::app::MainDialog::kLanguageSetting)).toString();
  if (const auto chosen = corvel::text::ParseLanguage(language.toStdString())) corvel::text::SetLanguage(*chosen);

  corvel::app::WidgetPrompter prompter;
  int result = 0;
  if (parser.isSet(station)) {
    corvel::app::StationLaunch launch;
    launch.recipe = parser.value(station).toStdString();
    for (const QString& path : parser.values(portOption)) launch.ports.push_back(path.toStdString());
    launch.db = parser.value(db).toStdString();
    launch.name = stationName;
    if (launch.ports.empty()) {
      // No port on the command line: the ports are chosen in the station's dialog.
      const std::optional<corvel::app::StationLaunch> chosen = prompter.AskStation(nullptr, launch);
      if (!chosen) return 0;
      launch = *chosen;
    }
    corvel::app::StationWindow* window = corvel::app::OpenStationWindow(launch, prompter);
    if (window == nullptr) return 2;
    const QPointer<corvel::app::StationWindow> open(window);
    if (parser.isSet(screenshot)) {
      const QString file = parser.value(screenshot);
      // Long enough for the ports to have found their chips.
      QTimer::singleShot(2500, window, [window, file] { QApplication::exit(window->grab().save(file) ? 0 : 1); });
    }
    result = QApplication::exec();
    // Ended with the ports still running (a screenshot): they are stopped and waited for.
    delete open.data();
  } else {
    corvel::app::MainDialog dialog(prompter, lister, std::make_unique<corvel::app::WindowHost>());
    dialog.show();
    if (parser.isSet(screenshot)) {
      const QString file = parser.value(screenshot);
      QTimer::singleShot(500, &dialog, [&dialog, file] { QApplication::exit(dialog.grab().save(file) ? 0 : 1); });
    }
    result = QApplication::exec();
  }
  if (simulator) (void)simulator->Stop();
  return result;
}
