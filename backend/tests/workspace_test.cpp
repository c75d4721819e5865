// In-process tests of the workspace folder, the allowed folders and the folder chooser's routes.
#include "harness.h"
#include "services/settings.h"

namespace wyk::backend {
namespace {

using namespace harness;

class Workspace : public InProcess {
protected:
    // A null body goes out as an empty text, not as the JSON text "null". A test that wants an
    // empty object sent has to pass json::object(), which dumps as "{}".
    Response call(const std::string& method, const std::string& target, const json& body = nullptr) {
        return InProcess::call(method, target, body.is_null() ? "" : body.dump());
    }
    // Gives the parsed JSON, for steps whose content matters. Tests of a status or a raw error
    // text use call(), which hands back the whole Response.
    json ok(const std::string& method, const std::string& target, const json& body = nullptr) {
        return send(method, target, body);
    }
    // Tests call this for files in folders that do not exist yet, such as ws in the info test, so
    // write_file has to create the parent folders too.
    static void touch(const fs::path& p, const std::string& text = "x") { write_file(p, text); }
};

TEST_F(Workspace, AllowedFoldersTravelAsCommaJoinedText) {
    // What is sent, and the text read back (or null: refused with 422 and a message holding `error`).
    struct Case {
        json sent;
        json read_back;
        std::string error;
    };
    // A list is joined with commas: ["/p", "~/notes"] reads back as "/p,~/notes". An element
    // "/a,b" would come apart into "/a" and "b" once joined, hence its refusal. Text is kept as
    // sent, blank pieces included. The NUL case gives its length, 4, because a plain literal would
    // end at the NUL.
    const std::vector<Case> cases = {
        {"/p,~/notes", "/p,~/notes", ""},
        {"", "", ""},
        {"/p,, ,/q", "/p,, ,/q", ""},
        {json::array({"/p", "~/notes"}), "/p,~/notes", ""},
        {json::array(), "", ""},
        {json::array({"/a,b"}), nullptr, "holds a comma"},
        {"/p,relative/dir", nullptr, "not an absolute path"},
        {json::array({"relative/dir"}), nullptr, "not an absolute path"},
        {json::array({""}), nullptr, "empty"},
        {json::array({1}), nullptr, "list of texts"},
        {json::array({std::string("/a\0b", 4)}), nullptr, "NUL"},
        {42, nullptr, "joined by"},
    };
    for (const auto& c : cases) {
        // Every case starts from a known value. A refused PATCH can then be seen to leave it
        // alone, and a value left by the previous case cannot make this one pass.
        ok("PATCH", "/settings", {{"extra_allowed_directories", "/before"}});
        Response r = call("PATCH", "/settings", {{"extra_allowed_directories", c.sent}});
        // Read back with a separate GET, so that the check covers what was stored and not merely
        // what PATCH answered.
        json stored = ok("GET", "/settings")["extra_allowed_directories"];
        // Null marks a refusal because the empty text is itself a valid value to read back, as the
        // cases "" and [] show.
        if (c.read_back.is_null()) {
            EXPECT_EQ(r.status, 422u) << c.sent.dump();
            EXPECT_NE(r.body.find(c.error), std::string::npos) << c.sent.dump() << " " << r.body;
            EXPECT_EQ(stored, "/before") << c.sent.dump();
        } else {
            EXPECT_EQ(r.status, 200u) << c.sent.dump() << " " << r.body;
            EXPECT_EQ(stored, c.read_back) << c.sent.dump();
        }
    }
    // The refused value must not be stored either: the checks below still expect the default
    // workspace in first place.
    EXPECT_EQ(call("PATCH", "/settings", {{"workspace_dir", "ws"}}).status, 422u);

    // Blank pieces are no folders; "~/" is the home folder; without workspace_dir the default workspace,
    // which every file route uses, comes first.
    fs::path fallback = dir / "home" / "wyk-workspace";
    // The text splits into "/p", " ", "~/notes" and "". The two blank pieces drop out, which
    // leaves two folders behind the default workspace.
    ok("PATCH", "/settings", {{"extra_allowed_directories", "/p, ,~/notes,"}});
    // Vectors are compared element by element, so the order counts as well as the content.
    EXPECT_EQ(allowed_folders(*app), (std::vector<fs::path>{fallback, "/p", dir / "home" / "notes"}));
    // A list stored by an older stand-in is read, and answered as text.
    app->store.put_json("settings", {{"extra_allowed_directories", json::array({"/p", "/q"})}});
    EXPECT_EQ(allowed_folders(*app), (std::vector<fs::path>{fallback, "/p", "/q"}));
    EXPECT_EQ(ok("GET", "/settings")["extra_allowed_directories"], "/p,/q");
}

TEST_F(Workspace, InfoCountsTheEntriesOfTheWorkspaceFolder) {
    fs::path ws = dir / "ws";
    ok("PATCH", "/settings", {{"workspace_dir", ws.string()}});
    json info = ok("GET", "/workspace/info");
    // Setting workspace_dir does not create the folder. A missing one is reported with a count of
    // 0, not as an error.
    EXPECT_FALSE(info["exists"]);
    EXPECT_EQ(info["item_count"], 0);
    touch(ws / "one.txt");
    fs::create_directories(ws / "projects");
    info = ok("GET", "/workspace/info");
    EXPECT_TRUE(info["exists"]);
    // A file and a folder count alike: one.txt and projects make 2.
    EXPECT_EQ(info["item_count"], 2);
    // Without a setting the default folder under the home folder is meant.
    ok("PATCH", "/settings", {{"workspace_dir", nullptr}});
    // The null sits inside the object, so it does reach the route, where it clears the setting.
    EXPECT_EQ(ok("GET", "/workspace/info")["path"], (dir / "home" / "wyk-workspace").string());
}

TEST_F(Workspace, MoveCopiesWithoutOverwritingAndKeepsTheOldFolder) {
    fs::path ws = dir / "ws", next = dir / "next";
    ok("PATCH", "/settings", {{"workspace_dir", ws.string()}});
    touch(ws / "notes.md", "mine");
    touch(ws / "projects" / "app" / "main.c", "int main;");
    touch(next / "notes.md", "already there");

    json r = ok("POST", "/workspace/move", {{"new_path", next.string()}, {"copy_content", true}});
    EXPECT_TRUE(r["success"]) << r;
    // The count is of top-level entries: projects/ is 1, although app/ and main.c came along
    // inside it.
    EXPECT_EQ(r["copied_items"], 1);  // projects/; notes.md existed already
    EXPECT_TRUE(fs::exists(next / "projects" / "app" / "main.c"));
    std::ifstream kept(next / "notes.md");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "already there");
    // The source stays complete after the copy, so a move never costs the user the old folder's
    // files.
    EXPECT_TRUE(fs::exists(ws / "notes.md"));
    // The setting must follow the move. The next step relies on it too, since the current folder
    // is then next, which has content that could be copied.
    EXPECT_EQ(ok("GET", "/settings")["workspace_dir"], next.string());

    // Without copying only the setting changes.
    json plain = ok("POST", "/workspace/move", {{"new_path", "~/fresh"}, {"copy_content", false}});
    EXPECT_TRUE(plain["success"]) << plain;
    EXPECT_EQ(plain["copied_items"], 0);
    // The target is created even when nothing is copied, and "~/" is expanded before the path is
    // used and stored.
    EXPECT_TRUE(fs::is_directory(dir / "home" / "fresh"));
    EXPECT_TRUE(fs::is_empty(dir / "home" / "fresh"));
    EXPECT_EQ(ok("GET", "/settings")["workspace_dir"], (dir / "home" / "fresh").string());
}

// Two kinds of refusal are told apart: a well-formed request for an unusable folder is answered
// with success false and an error text, while a body of the wrong shape gets 422.
TEST_F(Workspace, MoveRefusals) {
    fs::path ws = dir / "ws";
    ok("PATCH", "/settings", {{"workspace_dir", ws.string()}});
    touch(ws / "a.txt");
    touch(dir / "file.txt");
    // The second path names ws again although no x exists in it, so comparing the texts alone
    // would miss it. The last one loses its leading slash through substr(1), which makes it
    // relative with a "~" in the middle.
    struct Case {
        std::string path;
        bool copy;
    } cases[] = {
        {(ws / "inner").string(), true},     // inside the current folder while copying
        {ws.string() + "/./x/..", true},     // the current folder itself, spelled otherwise
        {(dir / "file.txt").string(), false},  // not a folder
        {"relative/ws", false},
        {(dir / "x" / "~" / "y").string().substr(1), false},  // "~" is only expanded at the start
    };
    for (const auto& c : cases) {
        json r = ok("POST", "/workspace/move", {{"new_path", c.path}, {"copy_content", c.copy}});
        EXPECT_FALSE(r["success"]) << c.path;
        EXPECT_TRUE(r["error"].is_string()) << c.path;
        // Checked after each case, so the following one still starts with ws as the current
        // folder, which the first two cases depend on.
        EXPECT_EQ(ok("GET", "/settings")["workspace_dir"], ws.string()) << c.path;
    }
    // A refusal must not leave a half-made target. This has to stand before the later move to the
    // same path, which is accepted.
    EXPECT_FALSE(fs::exists(ws / "inner"));
    // A French page reads the refusal in French.
    Response french = InProcess::call("POST", "/workspace/move", json{{"new_path", "relative/ws"}}.dump(),
                                      {{"Accept-Language", "fr"}});
    EXPECT_EQ(json::parse(french.body)["error"],
              "Le nouveau dossier d'espace de travail est refusé : « relative/ws » n'est pas un chemin absolu");
    // Inside the current folder is fine when nothing is copied.
    EXPECT_TRUE(ok("POST", "/workspace/move", {{"new_path", (ws / "inner").string()}})["success"]);
    // The text "yes" is not taken for true; copy_content has to be a boolean.
    EXPECT_EQ(call("POST", "/workspace/move", {{"new_path", "/tmp/x"}, {"copy_content", "yes"}}).status, 422u);
    // new_path is required, while copy_content may be left out, as the accepted move above does.
    EXPECT_EQ(call("POST", "/workspace/move", json::object()).status, 422u);
}

TEST_F(Workspace, CreateFolderRefusesNamesThatAreNotOneFolder) {
    fs::path parent = dir / "parent";
    fs::create_directories(parent);
    // The NUL name gives its length, 3, so that the text does not end at "x". 256 characters are
    // one more than the 255 bytes common file systems allow for a name.
    for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("..\\up"), std::string("x\0y", 3), std::string(256, 'n')}) {
        Response r = call("POST", "/explore/create-folder", {{"parent_path", parent.string()}, {"name", bad}});
        EXPECT_EQ(r.status, 422u) << bad;
    }
    // The distance from a directory iterator to the end iterator is the number of entries, so 0
    // means that no refused name left anything in parent.
    EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 0);
    EXPECT_EQ(call("POST", "/explore/create-folder", {{"parent_path", "parent"}, {"name", "x"}}).status, 422u);
    // A missing parent is not created on the way; it is answered with 404, apart from the 422 for
    // a relative one.
    EXPECT_EQ(call("POST", "/explore/create-folder", {{"parent_path", (dir / "nope").string()}, {"name", "x"}}).status,
              404u);

    json made = ok("POST", "/explore/create-folder", {{"parent_path", parent.string()}, {"name", "new one"}});
    EXPECT_EQ(made["path"], (parent / "new one").string());
    EXPECT_TRUE(fs::is_directory(parent / "new one"));
    // Creating is not idempotent: the same request a second time is a conflict, so a caller learns
    // that the folder was there before.
    EXPECT_EQ(call("POST", "/explore/create-folder", {{"parent_path", parent.string()}, {"name", "new one"}}).status,
              409u);
}

TEST_F(Workspace, BrowseListsFoldersWithBreadcrumbs) {
    fs::path root = dir / "tree";
    fs::create_directories(root / "Beta");
    fs::create_directories(root / "alpha");
    fs::create_directories(root / ".hidden");
    touch(root / "file.txt");
    // The path goes into the query unescaped, which holds only while it has no character with a
    // meaning there, such as "&" or "%".
    json l = ok("GET", "/explore/browse-fs?path=" + root.string());
    EXPECT_EQ(l["path"], root.string());
    // .hidden and file.txt are left out. ASSERT stops the test here, because the next lines index
    // into the entries.
    ASSERT_EQ(l["entries"].size(), 2u);
    // Sorting ignores case: by byte value "Beta" would come first, as 'B' is 66 and 'a' is 97.
    EXPECT_EQ(l["entries"][0]["name"], "alpha");
    EXPECT_EQ(l["entries"][1]["path"], (root / "Beta").string());
    EXPECT_EQ(l["breadcrumbs"].front()["path"], "/");
    EXPECT_EQ(l["breadcrumbs"].back()["path"], root.string());
    EXPECT_EQ(l["breadcrumbs"].back()["label"], "tree");
    // The third entry is file.txt; .hidden stays out even when files are asked for.
    EXPECT_EQ(ok("GET", "/explore/browse-fs?include_files=true&path=" + root.string())["entries"].size(), 3u);
    // No path: the home folder.
    EXPECT_EQ(ok("GET", "/explore/browse-fs")["path"], (dir / "home").string());
    EXPECT_EQ(call("GET", "/explore/browse-fs?path=" + (root / "missing").string()).status, 404u);
    // An existing path that is no folder gets 422, a missing one 404.
    EXPECT_EQ(call("GET", "/explore/browse-fs?path=" + (root / "file.txt").string()).status, 422u);
    EXPECT_EQ(call("GET", "/explore/browse-fs?path=tree").status, 422u);
}

}  // namespace
}  // namespace wyk::backend
