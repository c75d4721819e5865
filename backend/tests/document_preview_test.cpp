// Document previews and exports through the same checks and router the server uses: names stay inside a
// known root, previews carry the sandbox policy, exports land only in the export folder and never overwrite.
#include "harness.h"

namespace wyk::backend {
namespace {

using namespace harness;

class Preview : public InProcess {
protected:
    fs::path docs = dir / "data" / "documents", ws = dir / "ws";

    void SetUp() override {
        write_file(docs / "report.html", "<h1>Report</h1><script>parent.x=1</script>");
        write_file(docs / "notes.txt", "plain notes");
        write_file(docs / "deck.pptx", "PK\x03\x04 not really");
        write_file(docs / "sub" / "inner.md", "# inner");
        write_file(ws / "plan.csv", "a,b\n1,2\n");
        write_file(dir / "secret.txt", "secret");
        fs::create_symlink(dir / "secret.txt", docs / "escape.txt");
        InProcess::SetUp();
        call("PATCH", "/settings", json{{"workspace_dir", ws.string()}}.dump());
    }
    Response export_doc(const json& body) { return call("POST", "/api/documents/export", body.dump()); }
};

TEST_F(Preview, ServesDocumentsInsideKnownRootsWithTheSandboxPolicy) {
    struct Case {
        std::string target;
        unsigned status;
        std::string type_prefix;
    } cases[] = {
        {"/api/documents/preview/report.html", 200, "text/html"},
        {"/api/documents/preview/report.html?root=documents", 200, "text/html"},
        {"/api/documents/preview/notes.txt", 200, "text/plain"},
        {"/api/documents/preview/sub%2Finner.md", 200, "text/plain"},
        {"/api/documents/preview/sub/inner.md", 200, "text/plain"},
        {"/api/documents/preview/deck.pptx", 200, "text/html"},
        {"/api/documents/preview/plan.csv?root=workspace", 200, "text/plain"},
        {"/api/documents/preview/..%2Fsecret.txt", 400, ""},
        {"/api/documents/preview/sub%2F..%2F..%2Fsecret.txt", 400, ""},
        {"/api/documents/preview/%2Fetc%2Fpasswd", 400, ""},
        {"/api/documents/preview/escape.txt", 400, ""},
        {"/api/documents/preview/missing.pdf", 404, ""},
        {"/api/documents/preview/notes.txt?root=..", 404, ""},
        {"/api/documents/preview/notes.txt?root=%2Ftmp", 404, ""},
        {"/api/documents/preview/notes.txt?root=home", 404, ""},
    };
    for (const auto& c : cases) {
        Response r = call("GET", c.target);
        EXPECT_EQ(r.status, c.status) << c.target << " " << r.body;
        if (c.status != 200) continue;
        EXPECT_EQ(r.content_type.rfind(c.type_prefix, 0), 0u) << c.target << " " << r.content_type;
        EXPECT_EQ(header_of(r, "Content-Security-Policy"), "sandbox") << c.target;
        EXPECT_EQ(header_of(r, "X-Content-Type-Options"), "nosniff") << c.target;
    }
    EXPECT_EQ(call_without_token("GET", "/api/documents/preview/notes.txt").status, 401u);
}

TEST_F(Preview, OfficeDocumentPageEscapesItsName) {
    write_file(docs / "<b>x.docx", "data");
    Response r = call("GET", "/api/documents/preview/%3Cb%3Ex.docx");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.body.find("<b>x"), std::string::npos);
    EXPECT_NE(r.body.find("&lt;b&gt;x.docx"), std::string::npos);
}

TEST_F(Preview, ExportCopiesIntoTheExportFolderWithoutOverwriting) {
    Response first = export_doc({{"filename", "notes.txt"}, {"root", "documents"}});
    ASSERT_EQ(first.status, 200u) << first.body;
    fs::path a = json::parse(first.body)["path"].get<std::string>();
    EXPECT_EQ(a.parent_path(), fs::canonical(dir / "data" / "exports"));
    EXPECT_EQ(read_file(a), "plain notes");

    Response second = export_doc({{"filename", "notes.txt"}});
    ASSERT_EQ(second.status, 200u) << second.body;
    fs::path b = json::parse(second.body)["path"].get<std::string>();
    EXPECT_EQ(b.filename(), "notes (1).txt");
    EXPECT_EQ(read_file(a), "plain notes");

    Response nested = export_doc({{"filename", "sub/inner.md"}});
    ASSERT_EQ(nested.status, 200u) << nested.body;
    EXPECT_EQ(fs::path(json::parse(nested.body)["path"].get<std::string>()).parent_path(), a.parent_path());
}

TEST_F(Preview, ExportRefusesNamesAndRootsOutsideTheKnownOnes) {
    struct Case {
        json body;
        unsigned status;
    } cases[] = {
        {{{"filename", "../secret.txt"}}, 400},
        {{{"filename", "sub/../../secret.txt"}}, 400},
        {{{"filename", (dir / "secret.txt").string()}}, 400},
        {{{"filename", "escape.txt"}}, 400},
        {{{"filename", "notes.txt"}, {"root", "/tmp"}}, 404},
        {{{"filename", "notes.txt"}, {"root", ".."}}, 404},
        {{{"filename", ""}}, 422},
        {{{"root", "documents"}}, 422},
        {{{"filename", 5}}, 422},
        {{{"filename", "missing.txt"}}, 404},
    };
    for (const auto& c : cases) {
        Response r = export_doc(c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.body;
    }
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(dir / "data" / "exports") || fs::is_empty(dir / "data" / "exports", ec));
}

TEST_F(Preview, ExportNeverWritesThroughALinkPlantedInTheExportFolder) {
    fs::create_directories(dir / "data" / "exports");
    fs::create_symlink(dir / "secret.txt", dir / "data" / "exports" / "notes.txt");
    Response r = export_doc({{"filename", "notes.txt"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(fs::path(json::parse(r.body)["path"].get<std::string>()).filename(), "notes (1).txt");
    EXPECT_EQ(read_file(dir / "secret.txt"), "secret");
}

TEST_F(Preview, CanvasPagesAreServedSandboxedByUnguessableAddressAndEvicted) {
    EXPECT_EQ(call_without_token("POST", "/api/canvas/pages", json{{"html", "<p>x</p>"}}.dump()).status, 401u);
    EXPECT_EQ(call("POST", "/api/canvas/pages", json{{"html", 5}}.dump()).status, 422u);
    std::vector<std::string> paths;
    for (int i = 0; i < 33; ++i) {
        Response r = call("POST", "/api/canvas/pages", json{{"html", "<script>n=" + std::to_string(i) + "</script>"}}.dump());
        ASSERT_EQ(r.status, 200u) << r.body;
        paths.push_back(json::parse(r.body)["path"].get<std::string>());
    }
    EXPECT_EQ(paths[1].size(), std::string("/api/canvas/pages/").size() + 32);
    Response page = call_without_token("GET", paths[32]);  // the frame sends no token
    ASSERT_EQ(page.status, 200u) << page.body;
    EXPECT_EQ(page.body, "<script>n=32</script>");
    EXPECT_EQ(page.content_type.rfind("text/html", 0), 0u);
    EXPECT_EQ(header_of(page, "Content-Security-Policy"), "sandbox allow-scripts");
    EXPECT_EQ(call_without_token("GET", paths[0]).status, 404u);  // the 33rd page pushed out the first
    EXPECT_EQ(call_without_token("GET", paths[1]).status, 200u);
    EXPECT_EQ(call_without_token("GET", "/api/canvas/pages/0123456789abcdef0123456789abcdef").status, 404u);
}

}  // namespace
}  // namespace wyk::backend
