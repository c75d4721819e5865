// In-process tests of the first-run routes: discovery only with consent and never of history, SSH or
// résumé files; the node runtime's status and a refused install naming the package; spoken text as MP3.
#include <cstdlib>
#include <regex>

#include "harness.h"

namespace wyk::backend {
namespace {

using namespace harness;

class Onboarding : public InProcess {
protected:
    ScopedEnv path_env{"PATH", std::getenv("PATH") ? std::getenv("PATH") : ""};  // put back after a test changes it

    Response call(const std::string& method, const std::string& target, const json& body = nullptr) {
        return InProcess::call(method, target, body.is_null() ? "" : body.dump());
    }
    static void touch(const fs::path& p, const std::string& text = "x") { write_file(p, text); }
};

TEST_F(Onboarding, DiscoveryNeedsConsentAndLeavesPrivateFilesAlone) {
    fs::path home = dir / "home";
    touch(home / "Documents" / "plan.md");
    touch(home / "Desktop" / "todo.txt");
    touch(home / "Downloads" / "setup.iso");
    touch(home / "projects" / "site" / "go.mod", "module site");
    fs::create_directories(home / "projects" / "site" / ".git");
    fs::create_directories(home / "projects" / "scratch");
    touch(home / ".gitconfig", "[user]\n\temail = ada@example.org\n");
    touch(home / ".ssh" / "config", "Host secret-bastion\n");
    touch(home / ".config" / "google-chrome" / "Default" / "History", "secret-history-site.example");
    touch(home / "Documents" / "..hidden-resume");

    // Only the discovery step's POST records the agreement: no GET does, whatever its address says.
    for (const char* target : {"/discover-user", "/discover-user?consent=yes"}) {
        Response refused = call("GET", target);
        EXPECT_EQ(refused.status, 403u) << target;
        EXPECT_NE(refused.body.find("agree"), std::string::npos) << refused.body;
    }
    EXPECT_EQ(call("POST", "/discover-user", json{{"consent", false}}).status, 422u);
    EXPECT_EQ(call("POST", "/discover-user?consent=yes", json::object()).status, 422u);
    EXPECT_EQ(call("GET", "/discover-user").status, 403u);

    Response r = call("POST", "/discover-user", json{{"consent", true}});
    ASSERT_EQ(r.status, 200u) << r.body;
    json d = json::parse(r.body);
    // agreed: the step may read it again; the free disk space is read anew each time, and moves in between
    // while anything else writes to that disk
    Response again = call("GET", "/discover-user");
    ASSERT_EQ(again.status, 200u) << again.body;
    json reread = json::parse(again.body), first = d;
    reread["computer"].erase("disk");
    first["computer"].erase("disk");
    EXPECT_EQ(reread, first);
    EXPECT_FALSE(d.value("username", "").empty());
    EXPECT_EQ(d.value("email", ""), "ada@example.org");
    EXPECT_FALSE(d["environment"].value("os", "").empty());
    EXPECT_EQ(d["files"]["documents"], json::array({"plan.md"}));
    EXPECT_EQ(d["files"]["desktop"], json::array({"todo.txt"}));
    EXPECT_EQ(d["files"]["recent_downloads"], json::array({"setup.iso"}));
    EXPECT_EQ(d["files"]["projects"],
              json::array({{{"name", "scratch"}, {"git", false}}, {{"name", "site"}, {"git", true}, {"lang", "go"}}}));
    EXPECT_TRUE(d["dev"]["tools"].is_array());
    EXPECT_FALSE(d["files"].contains("ssh_hosts"));
    EXPECT_FALSE(d.contains("interests"));
    EXPECT_EQ(r.body.find("secret-bastion"), std::string::npos);
    EXPECT_EQ(r.body.find("secret-history"), std::string::npos);

    // A French page reads the machine's facts in French, sizes with the decimal comma.
    json fr = json::parse(InProcess::call("GET", "/discover-user", "", {{"Accept-Language", "fr"}}).body)["computer"];
    EXPECT_TRUE(std::regex_match(fr.value("memory", ""), std::regex(R"(\d+,\d Go de mémoire vive)"))) << fr.dump();
    EXPECT_TRUE(std::regex_match(fr.value("disk", ""), std::regex(R"(\d+,\d Go libres sur \d+,\d Go \(dossier personnel\))")))
        << fr.dump();
}

TEST_F(Onboarding, NodeIsNeverInstalledFromHereAndThePackageIsNamed) {
    setenv("PATH", (dir / "empty-bin").c_str(), 1);
    Response status = call("GET", "/dependencies/node");
    ASSERT_EQ(status.status, 200u);
    EXPECT_EQ(json::parse(status.body), (json{{"status", "not_found"}, {"package", "nodejs"}}));

    Response install = call("POST", "/dependencies/node/install");
    EXPECT_EQ(install.status, 409u);
    EXPECT_NE(install.body.find("sudo apt install nodejs"), std::string::npos) << install.body;
}

TEST_F(Onboarding, SpeechIsAnMp3OrAClearError) {
    Response r = call("POST", "/api/tts/speak", {{"text", "I see your name is Ada."}, {"emotion", "neutral"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    json s = json::parse(r.body);
    ASSERT_TRUE(s.value("success", false)) << r.body;
    EXPECT_GT(s.value("duration_ms", 0), 500);
    std::string b64 = s.value("audio_base64", "");
    // An MP3 stream starts with an ID3 tag ("SUQz") or a frame sync ("//").
    EXPECT_TRUE(b64.rfind("SUQz", 0) == 0 || b64.rfind("//", 0) == 0) << b64.substr(0, 8);

    // The French interface's summary in the French voice.
    Response fr = call("POST", "/api/tts/speak", {{"text", "Je vois que tu t'appelles Ada."}, {"language", "fr"}});
    ASSERT_EQ(fr.status, 200u) << fr.body;
    EXPECT_TRUE(json::parse(fr.body).value("success", false)) << fr.body;
    EXPECT_EQ(call("POST", "/api/tts/speak", {{"text", "Ada"}, {"language", "-v en"}}).status, 422u);
    EXPECT_EQ(call("POST", "/api/tts/speak", {{"text", ""}}).status, 422u);
    EXPECT_EQ(call("POST", "/api/tts/speak", {{"text", std::string(5000, 'a')}}).status, 422u);
}

}  // namespace
}  // namespace wyk::backend
