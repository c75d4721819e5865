#include "framework/deep_link.h"
#include "framework/single_instance.h"
#include "framework/testing/fake_app.h"
#include "lib/desktop/deep_links.h"
#include "lib/desktop/url.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <unistd.h>

using namespace wyk;
using wyk::fw::testing::FakeApp;

namespace {

// take_events drains the queue, so events with other names are dropped here and a second call sees
// just what was emitted since.
std::vector<nlohmann::json> callbacks(FakeApp& app) {
    std::vector<nlohmann::json> out;
    for (auto& e : app.take_events())
        if (e.name == "deep-link-auth-callback") out.push_back(e.payload);
    return out;
}

}  // namespace

TEST(DeepLinkAcceptance, Table) {
    struct Case {
        std::string url;
        bool ok;
    };
    const Case cases[] = {
        {"wyk://auth/callback", true},
        {"wyk://auth/callback?code=abc&state=xyz", true},
        {"WYK://auth/callback?code=1", true},     // the scheme's case goes
        {"wyk://auth:8080/callback#frag", true},  // port and fragment are free
        {"  wyk://auth/callback\n", true},        // surrounding blanks and line breaks go
        {"wyk://auth/x/../callback", true},       // dot segments resolve
        {"wyk://@auth/callback", true},           // empty user name
        {"wyk://AUTH/callback", false},           // the host keeps its case
        {"wyk://auth/callback/", false},
        {"wyk://auth/Callback", false},
        {"wyk://auth/other", false},
        {"wyk://user@auth/callback", false},
        {"wyk://:pw@auth/callback", false},
        {"https://auth/callback", false},
        {"wyk:auth/callback", false},
        {"wyk:///callback", false},
        {"wyk://auth:99999/callback", false},  // does not parse
        {"wyk://auth:8a/callback", false},
        {"wyk://au th/callback", false},
        {"/usr/bin/wyk", false},
        {"", false},
    };
    // The URL is streamed into the failure message, as the line number is the same for every row.
    for (const auto& c : cases) EXPECT_EQ(is_auth_callback(c.url), c.ok) << c.url;
}

TEST(UrlSerialisation, PercentEncodesQueryAndFragment) {
    // The é is two bytes in UTF-8 and comes out as %C3%A9, one escape per byte. The backtick
    // stands in the fragment, where it is escaped as %60.
    auto u = parse_url("wyk://auth/callback?code=a b\"c<d>&x=é#frag ment`");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->serialize(), "wyk://auth/callback?code=a%20b%22c%3Cd%3E&x=%C3%A9#frag%20ment%60");
    // The port is read as a number, so 0080 is written back as 80. It stays because wyk has no
    // default port, unlike 443 for https below.
    EXPECT_EQ(parse_url("WYK://auth:0080/callback")->serialize(), "wyk://auth:80/callback");
    EXPECT_EQ(parse_url("wyk://@auth/callback")->serialize(), "wyk://auth/callback");
    EXPECT_EQ(parse_url("HTTPS://Example.COM:443/a/./b/../c")->serialize(), "https://example.com/a/c");
    EXPECT_EQ(parse_url("mailto:someone@example.com")->serialize(), "mailto:someone@example.com");
}

TEST(DeepLinkLog, NeverPrintsTheQuery) {
    // The byte count covers the whole argument, query included: 19 for the part shown, 12 for
    // "?code=SECRET" and 9 for "&state=S2" make 40.
    EXPECT_EQ(loggable_arg("wyk://auth/callback?code=SECRET&state=S2"), "wyk://auth/callback (40 bytes)");
    // Port 99999 does not parse, so the query has to be cut from the raw text as well. Otherwise a
    // malformed link would put its code in the log.
    EXPECT_EQ(loggable_arg("wyk://auth:99999/callback?code=SECRET"), "wyk://auth:99999/callback (37 bytes)");
    EXPECT_EQ(loggable_arg("/usr/bin/wyk"), "/usr/bin/wyk");
    // A long plain argument is cut at 120 bytes on a character boundary.
    std::string long_arg(119, 'a');
    // With 119 bytes before it, this character fills bytes 120 and 121. A cut at exactly 120 would
    // leave half of it, so the result ends at 119.
    long_arg += "\xC3\xA9";  // é straddles byte 120
    long_arg += std::string(79, 'b');
    ASSERT_EQ(long_arg.size(), 200u);
    EXPECT_EQ(loggable_arg(long_arg), std::string(119, 'a'));
}

TEST(SecondInstance, SendsEveryCallbackInOrder) {
    FakeApp app;
    const std::string a = "wyk://auth/callback?code=1&state=s";
    const std::string b = "wyk://auth/callback?code=2";
    ::testing::internal::CaptureStderr();
    // The third argument has a trailing slash and is passed over without stopping the search, so b
    // after it is still sent.
    on_second_instance(app, {"/usr/bin/wyk", a, "wyk://auth/callback/", b}, "/home");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(callbacks(app), (std::vector<nlohmann::json>{a, b}));
    EXPECT_NE(log.find("[WYK][deeplink] single-instance fired with 4 args\n"), std::string::npos);
    EXPECT_NE(log.find("[WYK][deeplink]   arg[0]=/usr/bin/wyk\n"), std::string::npos);
    // 34 is the size of a: 19 bytes up to the path's end and 15 for "?code=1&state=s".
    EXPECT_NE(log.find("[WYK][deeplink] emitting deep-link-auth-callback (34 bytes)\n"), std::string::npos);
    EXPECT_EQ(log.find("code="), std::string::npos);
    EXPECT_EQ(log.find("no valid"), std::string::npos);
    ASSERT_NE(app.fake("main"), nullptr);
    EXPECT_TRUE(app.fake("main")->visible);
}

// A plain second start emits nothing but still has to show the window, since the user has just
// tried to open the program.
TEST(SecondInstance, NoArgumentsBringsTheMainWindowOnly) {
    FakeApp app;
    ::testing::internal::CaptureStderr();
    on_second_instance(app, {"/usr/bin/wyk"}, "/");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(callbacks(app).empty());
    EXPECT_NE(log.find("[WYK][deeplink] no valid wyk://auth/callback found in args\n"), std::string::npos);
    EXPECT_NE(app.fake("main"), nullptr);
}

TEST(SecondInstance, SizeLimitIsInclusive) {
    FakeApp app;
    const std::string base = "wyk://auth/callback?code=";
    // The filler is the limit less the length of base, which makes the URL exactly
    // kDeepLinkMaxBytes long. One more x puts it over.
    const std::string at_limit = base + std::string(kDeepLinkMaxBytes - base.size(), 'x');
    const std::string over = at_limit + "x";
    ::testing::internal::CaptureStderr();
    // The oversized link comes first, to show that it is skipped and does not end the loop.
    on_second_instance(app, {over, at_limit}, "/");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(callbacks(app), (std::vector<nlohmann::json>{at_limit}));
}

TEST(DeepLinkEvent, PayloadMustBeAnArrayOfUrls) {
    FakeApp app;
    ::testing::internal::CaptureStderr();
    // One bad element voids the whole payload, even with a good callback before it. The same goes
    // for a number in the array, a bare string and text after the closing bracket, and none of
    // them logs, emits or builds a window.
    on_deep_link_event(app, R"(["wyk://auth/callback?code=1", "not a url"])");
    on_deep_link_event(app, R"(["wyk://auth/callback?code=1", 5])");
    on_deep_link_event(app, R"("wyk://auth/callback")");
    on_deep_link_event(app, R"(["wyk://auth/callback"] x)");
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(app.take_events().empty());
    EXPECT_EQ(app.fake("main"), nullptr);

    ::testing::internal::CaptureStderr();
    // The https link is a valid URL, so it counts towards the 2 in the log but is not emitted. The
    // space becomes %20, which brings the callback from 28 bytes to the 30 logged.
    on_deep_link_event(app, R"(["https://example.com/", "wyk://auth/callback?code=a b"])");
    log = ::testing::internal::GetCapturedStderr();
    // The serialised URL is what the pages get.
    EXPECT_EQ(callbacks(app), (std::vector<nlohmann::json>{"wyk://auth/callback?code=a%20b"}));
    EXPECT_NE(log.find("[WYK][deeplink] on_open_url fired with 2 url(s)\n"), std::string::npos);
    EXPECT_NE(log.find("[WYK][deeplink] on_open_url emitting (30 bytes)\n"), std::string::npos);
    EXPECT_NE(app.fake("main"), nullptr);
}

TEST(DesktopEntry, ExecLineQuotesOnlyWhenNeeded) {
    // Unquoted wherever possible: xdg-open outside a desktop environment runs the first word as it is.
    EXPECT_EQ(*fw::desktop_exec_line("/opt/wyk-1.2/bin/wyk"), "/opt/wyk-1.2/bin/wyk %u");
    EXPECT_EQ(*fw::desktop_exec_line("/home/a_b/x+y,z@h=1:2/wyk"), "/home/a_b/x+y,z@h=1:2/wyk %u");
    EXPECT_EQ(*fw::desktop_exec_line("/opt/W Y K/wyk"), "\"/opt/W Y K/wyk\" %u");
    // Two layers of escaping apply inside the quotes. Quoting puts a backslash before $, the quote
    // and the backslash, then every backslash is doubled for the entry file: $ ends up behind two
    // backslashes and one backslash becomes four. A percent sign is doubled because %u is a field
    // code.
    EXPECT_EQ(*fw::desktop_exec_line("/a$b/100%/q\"x/b\\s"), "\"/a\\\\$b/100%%/q\\\\\"x/b\\\\\\\\s\" %u");
    EXPECT_EQ(*fw::desktop_exec_line("/opt/caf\xc3\xa9/wyk"), "\"/opt/caf\xc3\xa9/wyk\" %u");
    // A line break would end the Exec line early, so such a path gives no value at all.
    EXPECT_FALSE(fw::desktop_exec_line("/a\nb"));
    const std::string entry = fw::desktop_entry_text("WYK", "\"/w\" %u", {"wyk"});
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/wyk;\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=\"/w\" %u\n"), std::string::npos);
}

TEST(DesktopEntry, ProgramWithSpacesRunsThroughALinkThatNeedsNoQuoting) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("wyk-launcher-" + std::to_string(getpid()));
    fs::remove_all(root);
    // Just the parent folders are created. The programs themselves do not exist, so the links made
    // below dangle, which read_symlink does not mind.
    const fs::path a = root / "My Apps" / "wyk", b = root / "Other Apps" / "wyk";
    fs::create_directories(a.parent_path());
    fs::create_directories(b.parent_path());
    std::string err;
    // A plain path is used as it is and no link is made.
    EXPECT_EQ(fw::entry_program(root / "plain" / "wyk", root / "bin", "app", &err), root / "plain" / "wyk");
    EXPECT_FALSE(fs::exists(root / "bin"));

    const fs::path link = fw::entry_program(a, root / "bin", "app", &err);
    EXPECT_EQ(link, root / "bin" / "app") << err;
    EXPECT_EQ(fs::read_symlink(link), a);
    // This holds as long as the temporary folder's own path needs no quoting, since the link lives
    // beneath it.
    EXPECT_EQ(*fw::desktop_exec_line(link), (root / "bin" / "app").string() + " %u");
    // A moved program gets the link pointed anew.
    EXPECT_EQ(fw::entry_program(b, root / "bin", "app", &err), link);
    EXPECT_EQ(fs::read_symlink(link), b);
    // A link folder that needs quoting itself is no help: the program is used, quoted.
    EXPECT_EQ(fw::entry_program(a, root / "link dir", "app", &err), a);
    EXPECT_FALSE(fs::exists(root / "link dir"));
    fs::remove_all(root);
}

TEST(DesktopEntry, LaunchUrlsPayload) {
    fw::set_launch_args({"/usr/bin/wyk", "--flag", "WYK://auth/callback?code=1", "https://x"});
    // The scheme is matched without regard to case, but the URL is passed on as it was typed. The
    // flag and the https link are left out.
    EXPECT_EQ(fw::launch_urls_payload({"wyk"}), R"(["WYK://auth/callback?code=1"])");
    fw::set_launch_args({"/usr/bin/wyk"});
    // With no matching argument the result is empty rather than an empty array.
    EXPECT_FALSE(fw::launch_urls_payload({"wyk"}));
}

TEST(SingleInstanceService, SecondStartHandsOverItsArguments) {
    const auto dir = std::filesystem::temp_directory_path() / ("wyk-instance-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::string err;
    ASSERT_EQ(fw::acquire_single_instance(dir, {"first"}, "/", &err), fw::InstanceRole::Primary) << err;
    EXPECT_TRUE(err.empty()) << err;

    // The handler may run on another thread, so what it writes is guarded by this mutex. It
    // captures these locals by reference, hence the release further down while they are still
    // alive.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> got;
    std::string got_cwd;
    fw::listen_single_instance([&](std::vector<std::string> argv, std::string cwd) {
        std::lock_guard l(mu);
        got = std::move(argv);
        got_cwd = std::move(cwd);
        cv.notify_all();
    });
    // A second open of the lock file is a second lock holder, as another process would be.
    ASSERT_EQ(fw::acquire_single_instance(dir, {"/usr/bin/wyk", "wyk://auth/callback?code=é"}, "/tmp", &err),
              fw::InstanceRole::Forwarded)
        << err;
    {
        std::unique_lock l(mu);
        // The predicate also covers a message that arrived before the wait began. The five seconds
        // keep a lost message from hanging the run.
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return !got.empty(); }));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"/usr/bin/wyk", "wyk://auth/callback?code=é"}));
    EXPECT_EQ(got_cwd, "/tmp");

    // Releasing gives up the lock, without which the next acquire on the same folder would be
    // Forwarded again.
    fw::release_single_instance();
    // With the first instance gone, the next start is the running instance again.
    ASSERT_EQ(fw::acquire_single_instance(dir, {"third"}, "/", &err), fw::InstanceRole::Primary);
    fw::release_single_instance();
    std::filesystem::remove_all(dir);
}
