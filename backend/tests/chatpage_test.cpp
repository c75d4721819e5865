// In-process tests of the chat page's own routes: the "@" path picker's listings held inside the allowed
// folders, and the computer scan into the worker memory, which gathers only the facts kept in the approved review.
#include "harness.h"

namespace wyk::backend {
namespace {

using namespace harness;

class ChatPageRoutes : public InProcess {
protected:
    void SetUp() override {
        InProcess::SetUp();
        ws = dir / "ws";
        extra = dir / "extra";
        outside = dir / "outside";
        write_file(ws / "src" / "main.c", "int main;");
        write_file(ws / "notes.md", "n");
        write_file(ws / ".hidden", "h");
        write_file(extra / "ref.txt", "r");
        write_file(outside / "secret.txt", "s");
        fs::create_symlink(outside, ws / "out-link");
        fs::create_symlink(outside / "secret.txt", ws / "secret-link.txt");
        fs::create_symlink(ws / "notes.md", ws / "in-link.md");
        send("PATCH", "/settings", {{"workspace_dir", ws.string()}, {"extra_allowed_directories", json::array()}});
    }
    std::string browse(const fs::path& p) { return "/explore/browse-allowed?include_files=true&path=" + url_encode(p.string()); }
    static std::vector<std::string> names(const json& listing) {
        std::vector<std::string> out;
        for (const auto& e : listing["entries"]) out.push_back(e["name"]);
        return out;
    }
    fs::path ws, extra, outside;
};

TEST_F(ChatPageRoutes, PickerListsInsideTheAllowedFoldersOnly) {
    // One allowed folder: it is the default listing, with no way up.
    json top = get("/explore/browse-allowed?include_files=true");
    EXPECT_EQ(top["path"], ws.string());
    EXPECT_TRUE(top["parent"].is_null());
    // Folders first; hidden entries and links leading out are left out, a link inside stays.
    EXPECT_EQ(names(top), (std::vector<std::string>{"src", "in-link.md", "notes.md"}));
    EXPECT_EQ(names(get("/explore/browse-allowed")), (std::vector<std::string>{"src"}));

    json src = get(browse(ws / "src"));
    EXPECT_EQ(src["parent"], ws.string());
    EXPECT_EQ(src["entries"][0]["path"], (ws / "src" / "main.c").string());

    struct Case {
        std::string target;
        unsigned status;
    };
    for (const Case& c : std::vector<Case>{
             {browse(outside), 403},                           // outside
             {browse(ws / "out-link"), 403},                   // a link leading out
             {browse(ws / "src" / ".." / ".." / "outside"), 400},  // ".."
             {browse(ws / "src" / ".."), 400},                 // ".." even when it stays inside
             {"/explore/browse-allowed?path=src", 400},        // relative
             {"/explore/browse-allowed?path=" + url_encode(ws.string()) + "%00x", 400},
             {browse(ws / "missing"), 404},
             {browse(ws / "notes.md"), 422},
             {browse(dir / "home"), 403},                      // home only with full access
         }) {
        Response r = call("GET", c.target);
        EXPECT_EQ(r.status, c.status) << c.target << " " << r.body;
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.target;
    }
}

TEST_F(ChatPageRoutes, SeveralAllowedFoldersStartFromTheirList) {
    send("PATCH", "/settings", {{"extra_allowed_directories", json::array({extra.string(), (ws / "src").string()})}});
    json top = get("/explore/browse-allowed?include_files=true");
    EXPECT_EQ(top["path"], "");
    // a folder inside another allowed one is not listed again
    EXPECT_EQ(names(top), (std::vector<std::string>{ws.string(), extra.string()}));
    // going up from an allowed folder leads back to the list
    EXPECT_EQ(get(browse(extra))["parent"], "");
    EXPECT_EQ(names(get(browse(extra))), (std::vector<std::string>{"ref.txt"}));

    // Full access adds the home folder; outside it stays refused.
    write_file(dir / "home" / "Documents" / "a.txt", "a");
    send("PATCH", "/settings", {{"filesystem_mode", "full"}});
    EXPECT_EQ(names(get(browse(dir / "home"))), (std::vector<std::string>{"Documents", "wyk-workspace"}));
    EXPECT_EQ(call("GET", browse(outside)).status, 403u);
}

TEST_F(ChatPageRoutes, ComputerScanGathersOnlyAfterConsent) {
    EXPECT_EQ(call("POST", "/api/orvik/worker-memory/computer/scan").status, 401u);
    sign_in();
    json refused = send("POST", "/api/orvik/worker-memory/computer/scan");
    EXPECT_FALSE(refused["scanned"]);
    EXPECT_TRUE(get("/api/orvik/worker-memory/computer")["entries"].empty());

    // Agreeing on the discovery step is remembered (across a restart too), but the scan gathers only what the
    // user kept in the review they approved: nothing before it.
    ASSERT_EQ(call("GET", "/discover-user?consent=yes").status, 403u);
    EXPECT_FALSE(send("POST", "/api/orvik/worker-memory/computer/scan")["scanned"]);
    ASSERT_EQ(call("POST", "/discover-user", R"({"consent": true})").status, 200u);
    start();
    sign_in();
    const std::string scan = "/api/orvik/worker-memory/computer/scan";
    EXPECT_FALSE(send("POST", scan)["scanned"]);
    EXPECT_TRUE(get("/api/orvik/worker-memory/computer")["entries"].empty());
    auto facts = [&] {
        std::map<std::string, std::string> out;
        json listed = get("/api/orvik/worker-memory/computer");
        for (const auto& e : listed["entries"]) out[e["key"]] = e["value"];
        return out;
    };
    json scanned = send("POST", scan, {{"keep", {"operating_system", "processor", "memory", "workspace_folder", "nonsense"}}});
    EXPECT_TRUE(scanned["scanned"]);
    auto kept = facts();
    EXPECT_EQ(kept.size(), 4u);
    EXPECT_NE(kept["operating_system"].find("Linux"), std::string::npos);
    EXPECT_FALSE(kept["processor"].empty());
    EXPECT_NE(kept["memory"].find("GB"), std::string::npos);
    EXPECT_EQ(kept["workspace_folder"], ws.string());

    // A second scan brings the values up to date without adding items.
    json entries = get("/api/orvik/worker-memory/computer")["entries"];
    send("PUT", "/api/orvik/worker-memory/computer/" + std::to_string(entries[0]["id"].get<int64_t>()),
         {{"value", "stale"}});
    send("POST", scan);
    json again = get("/api/orvik/worker-memory/computer")["entries"];
    EXPECT_EQ(again.size(), entries.size());
    EXPECT_EQ(again.dump().find("stale"), std::string::npos);

    // A new approval keeping less takes the rest out of the memory.
    send("POST", scan, {{"keep", {"memory"}}});
    EXPECT_EQ(facts().size(), 1u);
    EXPECT_EQ(facts().count("memory"), 1u);
}

}  // namespace
}  // namespace wyk::backend
