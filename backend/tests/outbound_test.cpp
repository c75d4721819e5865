// What leaves the stand-in: the environment of the programs it starts, the processes a tool server leaves
// behind, the headers sent to tool servers, the model's address and the upstream errors shown to the page,
// and image types told by content.
#include <signal.h>
#include <sys/wait.h>

#include "core/image_type.h"
#include "core/process_signal.h"
#include "harness.h"
#include "services/chat_model.h"
#include "services/mcp_client.h"
#include "services/process.h"

namespace wyk::backend {
namespace {

using namespace harness;
using namespace std::chrono_literals;

// Gone, or a zombie nobody has reaped yet.
bool ended(pid_t pid) {
    // The text reads as id, name in parentheses, then a state letter, as in "12 (sh) Z 1".
    const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    // No text means the process is gone, or that it ended while being read, since a failed read
    // also gives an empty text.
    if (stat.empty()) return true;
    // The name may itself contain spaces and parentheses, so the last ")" marks its end. In "12
    // (sh) Z 1" that is index 6 and the state stands at 8. A text too short to hold a state counts
    // as still running.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Waits up to five seconds for a script to write its process id. The result is -1 when none came,
// and callers must check that before signalling: kill with -1 reaches every process the user may
// signal.
pid_t pid_in(const fs::path& file) {
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
        std::string text = read_file(file);
        // echo ends with a newline, so its presence shows the number is complete; without it a
        // half-written id could be taken for another process.
        if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

// Helper programs, the agent's commands and tool servers get the ordinary variables only: no secret of the
// stand-in's (its token, the model's key) nor any other variable it does not know, whatever its name.
TEST(Children, ProgramsCommandsAndToolServersGetOnlyOrdinaryVariables) {
    // The withheld values share the prefix "secret-", so one search of a child's environment finds
    // a leak of any of them. MY_SETTING has a name that hints at nothing, so a filter that merely
    // looks for words like KEY or TOKEN would let it through. The proxy, locale and home values
    // are ones that must arrive.
    ScopedEnv token("WYK_BACKEND_TOKEN", "secret-token");
    ScopedEnv model("WYK_MODEL_API_KEY", "secret-model-key");
    ScopedEnv provider("OPENAI_API_KEY", "secret-provider-key");
    ScopedEnv cloud("AWS_SECRET_ACCESS_KEY", "secret-cloud-key");
    ScopedEnv odd("MY_SETTING", "secret-unknown");
    ScopedEnv proxy("https_proxy", "http://127.0.0.1:3128");
    ScopedEnv locale("LC_MESSAGES", "C.UTF-8");
    ScopedEnv home("HOME", "/home/ada");
    TempDir temp{"wyk-outbound"};
    fs::path out = temp.path / "env.txt";
    std::string error;

    // Three ways of starting a child, each returning the environment that child saw, so the same
    // checks run on them all.
    std::map<std::string, std::function<std::string()>> starters = {
        {"helper program", [] { return run_process({"env"}).out; }},
        {"agent command",
         [&] {
             // If the command fails to run, the returned text holds none of the expected
             // variables, so the checks below fail and show the reason.
             auto proc = GroupProcess::start({"bash", "-c", "env"}, temp.path, 1 << 20, error);
             if (!proc || !proc->wait(10s)) return std::string("did not run: ") + error;
             return proc->output();
         }},
        {"tool server",
         [&] {
             // The script writes its environment and exits without speaking the protocol, so the
             // connection is expected to fail; the file is what counts. "done" is appended after
             // env has finished, which tells the reader that the file is complete.
             EXPECT_FALSE(mcp::connect_stdio({"sh", "-c", "env > '" + out.string() + "'; echo done >> '" + out.string() + "'"},
                                             {{"SERVER_SETTING", "on"}}, 3000, error));
             // Waits up to about 100 * 20 ms = 2 s for that last line.
             for (int i = 0; i < 100 && read_file(out).find("done") == std::string::npos; ++i)
                 std::this_thread::sleep_for(20ms);
             std::string env = read_file(out);
             EXPECT_NE(env.find("SERVER_SETTING=on"), std::string::npos) << env;
             return env;
         }},
    };
    for (const auto& [what, start] : starters) {
        std::string env = start();
        EXPECT_EQ(env.find("secret-"), std::string::npos) << what << ":\n" << env;
        // These checks also catch a child that printed nothing, which would pass the search for
        // secrets above.
        for (const char* kept : {"PATH=", "HOME=/home/ada", "https_proxy=http://127.0.0.1:3128", "LC_MESSAGES=C.UTF-8"})
            EXPECT_NE(env.find(kept), std::string::npos) << what << " lacks " << kept << ":\n" << env;
    }
}

// A tool server that leaves children behind: one in its group, one in a session of its own, one forked away
// from that session. Stopping the server ends all of them.
TEST(ToolServer, StoppingItEndsEverythingItStarted) {
    TempDir temp{"wyk-outbound"};
    // Quotes a path for the shell. The setsid commands are already inside single quotes, so there
    // the path is written bare and must not contain spaces.
    auto f = [&](const char* name) { return "'" + (temp.path / name).string() + "'"; };
    // "$!" is the id of the last background command and "$$" the shell's own, which exec hands on
    // to sleep, so each file names a sleep. In the forked case the shells around the sleep exit
    // and leave it without its parent. The final cat keeps the server alive without an answer.
    std::string script = "sleep 60 & echo $! > " + f("group") + "; " +
                         "setsid sh -c 'echo $$ > " + (temp.path / "session").string() + "; exec sleep 60' & " +
                         "setsid sh -c '(sleep 60 & echo $! > " + (temp.path / "forked").string() + ") ' & " +
                         "exec cat > /dev/null";
    std::string error;
    // The time allowed lets the children start and write their ids. No separate stop is called:
    // giving up on the connection has to end the server and what it left behind.
    EXPECT_FALSE(mcp::connect_stdio({"sh", "-c", script}, {}, 1500, error));
    EXPECT_EQ(error, "The server did not answer in time");
    for (const char* name : {"group", "session", "forked"}) {
        pid_t pid = pid_in(temp.path / name);
        ASSERT_GT(pid, 0) << name;
        bool gone = false;
        // Allows about 150 * 20 ms = 3 s for each process. The sleeps last 60 s, so one that is
        // gone by then was ended and did not simply run out.
        for (int i = 0; i < 150 && !gone; ++i) {
            gone = ended(pid);
            if (!gone) std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(gone) << name << " (" << pid << ") outlived the tool server";
        // Clears away a survivor, so a failed run does not leave it sleeping.
        if (!gone) ::kill(pid, SIGKILL);
    }
}

// A process id seen earlier is signalled only while it names the same process: a process that took a
// freed id (here: another start time than the one recorded) is left alone.
TEST(ToolServer, AnIdIsSignalledOnlyWhileItNamesTheProcessFound) {
    // The child waits for a signal. Should pause return, _exit ends it without running the exit
    // handlers and buffered output it copied from the test program.
    pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    auto start = process_start(child);
    ASSERT_TRUE(start);
    // One past the recorded start time stands for another process under the same id; the refusal
    // must come back as false.
    EXPECT_FALSE(signal_same_process(child, *start + 1, SIGKILL));
    std::this_thread::sleep_for(50ms);
    // With WNOHANG, 0 means the child exists and has not ended. The short sleep before it gives a
    // signal sent by mistake time to take effect.
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "a process with another start time was signalled";
    EXPECT_TRUE(signal_same_process(child, *start, SIGKILL));
    // This wait also reaps the child and frees its id, which the two checks after it depend on: an
    // unreaped zombie would still have an entry under that id.
    EXPECT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(signal_same_process(child, *start, SIGKILL)) << "a reaped process was signalled";
    EXPECT_FALSE(process_start(child));
    // a read that fails, as one of a process that ends meanwhile does, gives no text rather than an exception
    EXPECT_EQ(read_proc_file("/proc/self"), "");
}

// An empty problem text means the name may be sent. A line break would end the header and start
// another, and a space, colon, parenthesis or non-ASCII letter is not a token character. Names the
// client sets itself are refused in whatever letter case, as "Host" and "host" show.
TEST(ToolServer, HeaderNamesAreTokensTheClientDoesNotSetItself) {
    struct Case {
        std::string name;
        bool sent;
    } cases[] = {
        {"Authorization", true},
        {"X-Api-Key", true},
        {"x_custom.v2~!#$%&'*+^`|", true},
        {"", false},
        {"X-A\r\nInjected: 1", false},
        {"X-A\nB", false},
        {"Has Space", false},
        {"Colon:", false},
        {"(paren)", false},
        {"Ünïcode", false},
        {"Host", false},
        {"host", false},
        {"Content-Length", false},
        {"TRANSFER-ENCODING", false},
        {"Connection", false},
        {"Content-Type", false},
        {"Mcp-Session-Id", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mcp::header_name_problem(c.name).empty(), c.sent) << c.name;
}

TEST(ModelAddress, OnlyPlainHttpAddressesWithoutUserQueryOrFragment) {
    struct Case {
        const char* url;
        bool plain;
    } cases[] = {
        {"https://api.openai.com/v1", true},
        {"http://127.0.0.1:11434/v1", true},
        {"http://localhost:8080", true},
        {"http://[::1]:8000/api/v1/", true},
        {"https://host.example/a/b%20c", true},
        {"https://evil.example/v1?x=", false},
        {"https://api.example/v1#", false},
        {"https://api.example/v1#/../other", false},
        {"https://user:pw@api.example/v1", false},
        {"https://api.example@evil.example/v1", false},
        {"ftp://api.example/v1", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"https://api.example:0/v1", false},
        {"https://api.example:99999/v1", false},
        {"https://api example/v1", false},
        {"https://api.example/v 1", false},
        {"https://api.example\\@evil/v1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_base_url(c.url), c.plain) << c.url;
}

// Tags go but the text between them stays, even a script's, and runs of blanks and control
// characters shrink to one space: "line one\r\n\x1b[31m" becomes "line one [31m". An empty body
// leaves the status without a colon.
TEST(ModelAddress, UpstreamErrorsAreTheStatusAndAShortPlainExcerpt) {
    std::string long_text(5000, 'x');
    struct Case {
        const char* name;
        long status;
        std::string body;
        std::string want;
    } cases[] = {
        {"JSON error message", 401, R"({"error":{"message":"Incorrect API key provided"}})",
         "The model answered 401: Incorrect API key provided"},
        {"HTML page", 502,
         "<!DOCTYPE html><html><head><script>steal()</script><title>Bad</title></head><body><h1>Bad gateway</h1></body></html>",
         "The model answered 502: steal() Bad Bad gateway"},
        {"control characters", 500, "line one\r\n\x1b[31mline two", "The model answered 500: line one [31mline two"},
        {"empty body", 404, "", "The model answered 404"},
    };
    for (const auto& c : cases) EXPECT_EQ(upstream_error_text(c.status, c.body), c.want) << c.name;
    std::string bounded = upstream_error_text(500, long_text);
    // 5000 characters go in and fewer than 260 come out, prefix included, so a huge error page
    // cannot flood the message shown.
    EXPECT_LT(bounded.size(), 260u);
    EXPECT_EQ(bounded.find('<'), std::string::npos);
    std::string markup = upstream_error_text(500, "<div>" + std::string(3000, 'y') + "</div>");
    EXPECT_EQ(markup.find('<'), std::string::npos);
}

// The PNG and WebP rows pass a length of 16 because a plain literal would stop at its first zero
// byte. An SVG is found behind a byte order mark, prolog and comment and in capitals, but
// "<svgfoo" is another element.
TEST(ImageType, ToldByTheBytesNotTheName) {
    struct Case {
        const char* name;
        std::string head;
        std::string type;
    } cases[] = {
        {"png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png"},
        {"jpeg", "\xff\xd8\xff\xe0\0\x10JFIF", "image/jpeg"},
        {"gif", "GIF89a\x01\0\x01\0", "image/gif"},
        {"webp", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "image/webp"},
        {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", "image/svg+xml"},
        {"svg after a prolog", "\xef\xbb\xbf  <?xml version=\"1.0\"?>\n<!-- c -->\n<SVG\nonload=\"x()\">", "image/svg+xml"},
        {"html", "<!DOCTYPE html><html><body><script>alert(1)</script></body></html>", ""},
        {"svg-like word", "<svgfoo></svgfoo>", ""},
        {"text", "just some text", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(image_type_of(c.head), c.type) << c.name;
    // SVG is recognised above yet is not a raster type: it is markup that can carry script, as the
    // table's rows do. An unknown type, given as empty text, is not one either.
    EXPECT_TRUE(raster_image_type("image/png"));
    EXPECT_FALSE(raster_image_type("image/svg+xml"));
    EXPECT_FALSE(raster_image_type(""));
}

}  // namespace
}  // namespace wyk::backend
