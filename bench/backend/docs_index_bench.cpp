// The document index on a generated workspace: time to the first full-text hit and to a complete index, the
// index's size on disk, and the latency of a one-word unified search once indexed (through the same checks
// and router the server uses). Usage: wyk_docs_index_bench [files] [bytes per file]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "core/app.h"
#include "core/body_stream.h"
#include "routes/routes.h"
#include "services/doc_index.h"

using namespace wyk::backend;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The whole streamed body; `fts_ms` gets the time at which the full-text tier had arrived.
static std::string drain(const Response& res, Clock::time_point t0, double* fts_ms) {
    if (!res.stream) return res.body;
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool woke = false;
    };
    auto st = std::make_shared<State>();
    res.stream->attach([st] {
        std::lock_guard lock(st->m);
        st->woke = true;
        st->cv.notify_all();
    });
    std::string text;
    for (;;) {
        {
            std::lock_guard lock(st->m);
            st->woke = false;
        }
        std::string piece;
        bool finished = false;
        res.stream->take(piece, finished);
        text += piece;
        if (fts_ms && *fts_ms < 0 && text.find("\"tier\":\"fts\"") != std::string::npos) *fts_ms = ms_since(t0);
        if (finished) return text;
        std::unique_lock lock(st->m);
        st->cv.wait(lock, [&] { return st->woke; });
    }
}

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    size_t bytes = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 20000;
    fs::path dir = fs::temp_directory_path() / ("wyk-docs-bench-" + std::to_string(std::random_device{}()));
    fs::path ws = dir / "ws";
    std::mt19937 rng(7);
    std::vector<std::string> words;
    for (int i = 0; i < 5000; ++i) {
        std::string w;
        int len = 3 + static_cast<int>(rng() % 8);
        for (int j = 0; j < len; ++j) w += static_cast<char>('a' + rng() % 26);
        words.push_back(w);
    }
    size_t total = 0;
    for (int i = 0; i < files; ++i) {
        fs::path f = ws / ("d" + std::to_string(i % 100)) / ("note-" + std::to_string(i) + ".txt");
        fs::create_directories(f.parent_path());
        std::string text;
        while (text.size() < bytes) {
            text += words[rng() % words.size()];
            text += (rng() % 12 == 0) ? '\n' : ' ';
        }
        if (i == files / 2) text += " quokka";
        std::ofstream(f, std::ios::binary) << text;
        total += text.size();
    }
    std::printf("workspace: %d files, %.1f MB\n", files, total / 1048576.0);

    Config c;
    c.port = 18741;
    c.data_path = dir / "data";
    App app(std::move(c));
    // The folder is set before the index starts, so it never reports another folder's phase.
    app.store.put_json("settings", {{"workspace_dir", ws.string()}});
    auto t0 = Clock::now();
    register_all_routes(app);
    auto search = [&](const std::string& q, double* fts_ms = nullptr) {
        auto t = Clock::now();
        Request r = make_request("GET", "/api/documents/unified-search?q=" + q, {{"Host", "127.0.0.1:18741"}}, "");
        return drain(app.handle(r), t, fts_ms);
    };
    const std::string common = words[0];
    double first = -1;
    for (;;) {
        // Searched until the first hit only: a search of a word in every file is not what is measured here.
        std::string body = first < 0 ? search(common) : std::string();
        if (first < 0 && body.find("\"source\":\"fts\"") != std::string::npos) {
            first = ms_since(t0);
            std::printf("first full-text hit: %.0f ms\n", first);
        }
        Request r = make_request("GET", "/api/documents/index-status", {{"Host", "127.0.0.1:18741"}}, "");
        json status = json::parse(app.handle(r).body);
        if (status["phase"] == "watching") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(first < 0 ? 20 : 200));
    }
    std::printf("complete index: %.1f s\n", ms_since(t0) / 1000);
    uintmax_t size = 0;
    for (auto& e : fs::directory_iterator(dir / "data"))
        if (e.path().filename().string().rfind("doc-index.db", 0) == 0) size += e.file_size();
    std::printf("index on disk: %.1f MB\n", size / 1048576.0);

    // Half the queries a word in about half the files, half a word in one file.
    std::vector<double> all, fts_all, common_fts, rare_fts;
    for (int i = 0; i < 200; ++i) {
        auto t = Clock::now();
        double fts_ms = -1;
        bool rare = i % 2;
        std::string body = search(rare ? "quokka" : words[static_cast<size_t>(i) % 50], &fts_ms);
        all.push_back(ms_since(t));
        fts_all.push_back(fts_ms);
        (rare ? rare_fts : common_fts).push_back(fts_ms);
        if (i == 1 && body.find("quokka") == std::string::npos) std::printf("warning: the planted word was not found\n");
    }
    auto report = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("%s: p50 %.2f ms, p99 %.2f ms\n", what, v[v.size() / 2], v[v.size() * 99 / 100]);
    };
    report("one-word unified search, full-text tier out", fts_all);
    report("  a word in one file", rare_fts);
    report("  a word in about half the files", common_fts);
    report("one-word unified search, whole stream", all);
    fs::remove_all(dir);
    return 0;
}
