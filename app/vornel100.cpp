// The program's entry: one argument runs on that movie; anything else opens the chooser window,
// which "--window" hands the movies after it.

#include "chooser_window.hpp"
#include "command_line_run.hpp"
#include "engine_text.hpp"
#include "large_pages.hpp"
#include "platform.hpp"
#include "process_start.hpp"
#include "session_chooser.hpp"
#include "terminal.hpp"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLoggingCategory>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <opencv2/core/utility.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// How a user of this system's shells runs several movies in turn.
#ifdef _WIN32
#define SEVERAL_MOVIES "cmd:        for %m in (*.mp4) do vornel \"%m\"\n" \
                       "  PowerShell: Get-ChildItem *.mp4 | ForEach-Object { vornel $_.FullName }"
#define SEVERAL_MOVIES_HINT "in cmd: for %m in (*.mp4) do vornel \"%m\""
#else
#define SEVERAL_MOVIES "for movie in *.mp4; do vornel \"$movie\"; done"
#define SEVERAL_MOVIES_HINT "in the shell: " SEVERAL_MOVIES
#endif

// How the system's users ask for help, and the exit statuses as they meet them: a
// console's Ctrl+Break and its closing end a run as signals 21 and 1 do elsewhere.
#ifdef _WIN32
#define HELP_WORDS "-h | --help | /? | --version"
#define STOP_STATUSES "130 after\n" \
                      "Ctrl+C, 149 after Ctrl+Break, 129 when its console window was closed, 141\n" \
                      "standard output closed by its reader (the run abandoned).\n"
#else
#define HELP_WORDS "-h | --help | --version"
#define STOP_STATUSES "128+N ended by\n" \
                      "signal N (130 after Ctrl+C), 141 standard output closed by its reader (the run\n" \
                      "abandoned).\n"
#endif

constexpr const char* usage =
    "Usage: vornel MOVIE     make MOVIE's trail video and still image beside it\n"
    "       vornel --mp4 MOVIE\n"
    "                        the same, the trail video as NAME_vornel.mp4 (H.264), which\n"
    "                        browsers, phones and sharing sites play\n"
    "       vornel FOLDER    the folder's photos (JPEG, PNG, TIFF) as a time-lapse, in the\n"
    "                        order a file manager shows them, at 30 frames a second;\n"
    "                        writes FOLDER_vornel.mov and FOLDER_vornel.jpg beside it\n"
    "       vornel           open the window to choose movies\n"
    "       vornel --window [MOVIE...]\n"
    "                        open the window and run it on each MOVIE in turn, showing\n"
    "                        each result there (what a file manager's \"Open with\" starts);\n"
    "                        where the window is open already, the movies join its turn\n"
    "       vornel " HELP_WORDS "\n"
    "\n"
    "Whatever moves in MOVIE leaves a lasting trace; the still scene stays black.\n"
    "Writes NAME_vornel.mov and NAME_vornel.jpg in MOVIE's folder, replacing earlier\n"
    "ones; prints a line \"<seconds> <activity>\" for each frame kept. Esc in the\n"
    "preview window, or Ctrl+C, ends the run early with both files complete.\n"
    "A single digit reads that camera instead of a file. For several movies from\n"
    "here: vornel --window MOVIE..., or one run each:\n"
    "  " SEVERAL_MOVIES "\n"
    "\n"
    "Exit status: 0 done, 1 the movie could not be read or the outputs written\n"
    "(in the window: a movie failed), 2 the window needs a display, " STOP_STATUSES;

// Windows' own way to ask a program for help.
bool asks_for_help_here(const std::string& argument)
{
#ifdef _WIN32
    return argument == "/?";
#else
    (void)argument;
    return false;
#endif
}

// "--mp4" asks for the trail video as an H.264 MP4, unless it stands alone and a file
// of that name is there to be run on.
bool asks_for_mp4(const std::vector<std::string>& arguments)
{
    std::error_code ec;
    return !arguments.empty() && arguments[0] == "--mp4"
           && (arguments.size() > 1 || !std::filesystem::exists(utf8_path(arguments[0]), ec));
}

// "--window" names the window form unless a file of that name is there to be run on.
bool asks_for_window(const std::vector<std::string>& arguments)
{
    std::error_code ec;
    return !arguments.empty() && arguments[0] == "--window"
           && (arguments.size() > 1 || !std::filesystem::exists(utf8_path(arguments[0]), ec));
}

// `argument` as this system's shell takes it back: quoted where it holds more than
// a plain name's characters.
std::string shell_word(const std::string& argument)
{
    const bool plain = !argument.empty() && std::all_of(argument.begin(), argument.end(), [](unsigned char c) {
        return std::isalnum(c) || c >= 0x80 || std::string_view("_./:@%+=,-\\").find(char(c)) != std::string_view::npos;
    });
    if (plain)
        return argument;
#ifdef _WIN32
    return '"' + argument + '"';
#else
    std::string quoted = "'";
    for (char c : argument)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

// What one with several movies most likely wanted: the window running them in turn,
// with the user's own words where they are short enough to read in one line.
std::string window_command(const std::vector<std::string>& arguments)
{
    std::string command = "vornel --window";
    for (const std::string& argument : arguments) {
        command += ' ';
        command += shell_word(argument);
    }
    return command.size() <= 100 ? command : "vornel --window MOVIE...";
}

// Qt ends the whole process when its platform cannot reach a display; while it
// starts, the offscreen platform is offered as a fallback and its complaints kept quiet.
void quiet_while_starting(QtMsgType, const QMessageLogContext&, const QString&) {}

bool reached_display()
{
    const QString platform = QGuiApplication::platformName();
    return platform != "offscreen" && platform != "minimal";
}

}  // namespace

int main(int argc, char** argv)
{
    settle_console();
    const std::vector<std::string> arguments = program_arguments(argc, argv);

    // Asked for before anything starts; a movie of that name is still a movie.
    if (arguments.size() == 1) {
        const std::string& argument = arguments[0];
        std::error_code ec;
        if ((argument == "--help" || argument == "-h" || asks_for_help_here(argument))
            && !std::filesystem::exists(utf8_path(argument), ec)) {
            std::cout << usage;
            return 0;
        }
        if (argument == "--version" && !std::filesystem::exists(utf8_path(argument), ec)) {
            std::cout << "vornel " VORNEL_VERSION "\n";
            return 0;
        }
    }

    const bool mp4 = asks_for_mp4(arguments);
    if (mp4 && arguments.size() != 2) {
        std::cerr << "vornel: --mp4 takes exactly one movie: vornel --mp4 MOVIE (for what vornel understands: "
                     "vornel --help)\n";
        return 1;
    }

    use_large_pages_for_images();

    // One application object serves the chooser window and the preview window.
    // Qt sees only the program's name and the platform choice: arguments such as
    // "-style" are movie names here, never Qt options.
    char platform_option[] = "-platform";
    std::string platform_choice = display_platforms() ? display_platforms() : "";
    char* qt_argv[] = {argv[0], platform_option, platform_choice.data(), nullptr};
    int qt_argc = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !platform_choice.empty() ? 3 : 1;
    use_screen_scaling();
    const QtMessageHandler default_handler = qInstallMessageHandler(quiet_while_starting);
    QApplication application(qt_argc, qt_argv);
    application.setWindowIcon(QIcon(":/icons/vornel.svg"));
    qInstallMessageHandler(default_handler);
    // The X platform's own bookkeeping (a window shown again before the server told it
    // of its unmapping) is no news to anyone; QT_LOGGING_RULES still brings it back.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.xcb.warning=false"));
    const bool display = reached_display();

    // OpenCV's workers compose; the decoder's and the encoder's threads need the other
    // cores, and more than five workers only spin, idle, on CPU time those threads lack
    // (on 15 cores a 1080p run took 0.93 of the time and 0.82 of the CPU time with five
    // workers instead of thirteen; 2160p 0.95 and 0.89). The cores are
    // those the process may run on (taskset, a container), not the machine's.
    cv::setNumThreads(std::clamp(cv::getNumberOfCPUs() - 2, 1, 5));

    hear_file_size_limits();
    const bool window_form = asks_for_window(arguments);
    if (mp4)
        return run_command_line(arguments[1], display, TrailVideoKind::h264_mp4);
    if (arguments.size() == 1 && !window_form)
        return run_command_line(arguments[0], display, TrailVideoKind::mpeg4_mov);
    if (arguments.size() > 1 && !window_form && error_output_is_terminal())
        std::cerr << "vornel: " << arguments.size() << " arguments, and a run takes exactly one movie: the chooser window "
                     "opens instead; to run them in it in turn: " << window_command(arguments)
                  << "; or one run each " SEVERAL_MOVIES_HINT "\n";

    if (!display) {
        std::cerr << "vornel: the chooser window needs a display; to run without one, give a movie on "
                     "the command line: vornel clip.mp4\n";
        return 2;
    }
    QStringList movies;
    for (std::size_t i = 1; window_form && i < arguments.size(); ++i)
        movies << QFileInfo(QString::fromStdString(arguments[i])).absoluteFilePath();  // the results say where
    // One chooser a session: where one is open, it takes these movies (or comes forward)
    // and this start is done.
    SessionChooser session;
    if (session.hand_over(movies)) {
        if (error_output_is_terminal())
            for (const QString& movie : movies)
                std::cerr << "vornel: " << to_engine_text(movie) << ": handed to the chooser window already open\n";
        return 0;
    }
    ChooserWindow window(first_dialog_folder(program_directory(program_path(argv))));
    // From a terminal, each movie's outcome is also told there, as a run from the
    // command line tells its own.
    if (error_output_is_terminal())
        QObject::connect(&window, &ChooserWindow::movie_done,
                         [](const QString& line, const QStringList& warnings, bool) {
                             std::cerr << "vornel: " << to_engine_text(line) << '\n';
                             for (const QString& warning : warnings)
                                 std::cerr << "vornel: warning: " << to_engine_text(warning) << '\n';
                             std::cerr.flush();
                         });
    // Only closing the chooser ends the program, during a run once the run has finished
    // its files: never Qt's last-window rule, which a dialog or the preview closing while
    // the chooser is unmapped (a window manager starting) could set off with status 0.
    application.setQuitOnLastWindowClosed(false);
    QObject::connect(&window, &ChooserWindow::closed, &application,
                     [&] { QCoreApplication::exit(window.exit_status()); });
    window.show();
    // Once the window stands where the window manager put it, so that the preview
    // finds its room beside it.
    if (!movies.isEmpty())
        window.run_movies_once_placed(movies);
    session.listen([&window](const QStringList& handed) { return window.take_movies(handed); });
    return application.exec();
}
