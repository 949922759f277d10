// The desktop's services through child processes: xdg-open for web pages, zenity or kdialog for
// file choosers.
#include <memory>
#include <string>
#include <vector>

#include "Platform/PlatProcess.h"
#include "Platform/PlatWindow.h"

namespace qrv::plat
{

namespace
{

// A chooser's answer is a few paths; anything longer than this is not one.
constexpr size_t kChooserOutputLimit = 1 << 20;

// Ties the running task to the Chooser that the caller holds.
class ChooserProcess final : public Chooser
{
public:
    std::unique_ptr<ProcessTask> task;
};

// Builds the path where the dialog starts. The added slash keeps a folder recognisable as one when
// defaultName is empty: "/home" gives "/home/", and with "a.wav" it gives "/home/a.wav". An empty
// folder becomes "." first, so back() has a character to read.
std::string startPath(const ChooserRequest& request)
{
    std::string folder = request.initialFolder.empty() ? std::string(".") : request.initialFolder;
    if (request.mode == 2) return folder;
    if (folder.back() != '/') folder += '/';
    return folder + request.defaultName;
}

// Extensions come without their dot: "wav", "" and "aif" give "*.wav *.aif". The result is empty
// when no usable extension is left, and the callers then pass no filter.
std::string patterns(const ChooserRequest& request)
{
    std::string text;
    for (const std::string& ext : request.extensions)
    {
        if (ext.empty()) continue;
        if (!text.empty()) text += ' ';
        text += "*." + ext;
    }
    return text;
}

// Mode 0 opens, 1 saves and 2 picks a folder. Each value is joined to its option with "=", so a
// title that begins with a dash is still read as a title.
std::vector<std::string> zenityArguments(const std::string& program, const ChooserRequest& request)
{
    std::vector<std::string> argv{program, "--file-selection"};
    if (!request.title.empty()) argv.push_back("--title=" + request.title);
    if (request.mode == 1) argv.push_back("--save");
    if (request.mode == 2) argv.push_back("--directory");
    if (request.mode == 0 && request.multiple)
    {
        argv.push_back("--multiple");
        // zenity separates paths with "|" by default; parseAnswer splits at newlines.
        argv.push_back("--separator=\n");
    }
    argv.push_back("--filename=" + startPath(request));
    const std::string filter = patterns(request);
    if (request.mode != 2 && !filter.empty()) argv.push_back("--file-filter=" + filter);
    return argv;
}

std::vector<std::string> kdialogArguments(const std::string& program, const ChooserRequest& request)
{
    std::vector<std::string> argv{program};
    if (!request.title.empty())
    {
        argv.push_back("--title");
        argv.push_back(request.title);
    }
    // Folder mode returns early because neither the multiple options nor a filter applies to it.
    if (request.mode == 2)
    {
        argv.push_back("--getexistingdirectory");
        argv.push_back(startPath(request));
        return argv;
    }
    if (request.mode == 0 && request.multiple)
    {
        argv.push_back("--multiple");
        argv.push_back("--separate-output");
    }
    argv.push_back(request.mode == 1 ? "--getsavefilename" : "--getopenfilename");
    // The start path and the filter are positional, so they must follow the dialog option in this
    // order.
    argv.push_back(startPath(request));
    const std::string filter = patterns(request);
    if (!filter.empty()) argv.push_back(filter);
    return argv;
}

ChooserAnswer parseAnswer(int status, const std::string& output, bool truncated, const std::string& program)
{
    ChooserAnswer answer;
    // Both programs exit with 1 when the user cancels, so this is no failure: the answer goes back
    // as constructed, with no paths.
    if (status == 1) return answer;
    if (status != 0)
    {
        answer.failure =
            "The file chooser '" + program + "' ended with status " + std::to_string(status) + ".";
        return answer;
    }
    // A cut answer may end in half a path, so none of it is used.
    if (truncated)
    {
        answer.failure = "The file chooser's answer was too long.";
        return answer;
    }
    // "a\nb\n" yields "a" from 0 to 1 and "b" from 2 to 3, then start is 4 and the loop ends.
    // Empty lines are skipped, and a last line without a newline still counts.
    size_t start = 0;
    while (start < output.size())
    {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        if (end > start) answer.paths.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    // A successful exit that names no path is treated as a cancel.
    answer.cancelled = answer.paths.empty();
    return answer;
}

} // namespace

// True means that the child was started, not that a page opened: the child is detached and its
// exit status is not reported here.
bool openUrlWithProcess(const std::string& url, std::string& error)
{
    // xdg-open reads a leading dash as one of its options.
    if (!url.empty() && url[0] == '-')
    {
        error = "Not a web address: '" + url + "'.";
        return false;
    }
    std::unique_ptr<ChildProcess> child = ChildProcess::spawn({"xdg-open", url}, false, error);
    if (!child) return false;
    child->detach();
    return true;
}

std::unique_ptr<Chooser> startChooserProcess(RunLoop& loop, const ChooserRequest& request,
                                             std::function<void(ChooserAnswer)> onDone, std::string& error)
{
    // The argument builders test only for 0, 1 and 2, so another mode would otherwise open a plain
    // file dialog.
    if (request.mode > 2)
    {
        error = "Invalid file dialog mode.";
        return nullptr;
    }
    std::vector<std::string> argv;
    // zenity is preferred. The kdialog lookup reuses this variable, so it names the chosen program
    // in the failure text too.
    std::string program = findOnPath("zenity");
    if (!program.empty())
        argv = zenityArguments(program, request);
    else if (!(program = findOnPath("kdialog")).empty())
        argv = kdialogArguments(program, request);
    else
    {
        error = "No file chooser: neither zenity nor kdialog is installed.";
        return nullptr;
    }
    auto chooser = std::make_unique<ChooserProcess>();
    // The callback owns onDone and a copy of program because it runs after this function has
    // returned. The reply is parsed there, and onDone may be empty.
    chooser->task = ProcessTask::start(
        loop, argv, kChooserOutputLimit,
        [onDone = std::move(onDone), program](int status, const std::string& output, bool truncated)
        {
            if (onDone) onDone(parseAnswer(status, output, truncated, program));
        },
        error);
    if (!chooser->task) return nullptr;
    return chooser;
}

} // namespace qrv::plat
