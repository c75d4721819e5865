/*
 * Checks how the backend's settings, data folder and environment are prepared before a launch. The
 * text functions run on tables of inputs and expected results, while the file functions work on a
 * resource folder and an application data folder inside a TempDir and are judged by what ends up
 * on disk. Log wording is part of what several tests hold fixed. An absent optional has a meaning
 * of its own: from merge_user_env it says the user's text needs no rewrite, from
 * sync_user_env_file that there is no settings file.
 */
#include "lib/supervisor/backend_env.h"

#include <gtest/gtest.h>

#include "test_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace wyk;
using namespace wyk::test;

namespace {}  // namespace

TEST(ParseEnvText, Lines) {
    auto m = parse_env_text(
        "# comment\n"
        "\n"
        "  A=1  \r\n"
        "B= spaced value \n"
        "C=\"quoted\"\n"
        "no equals sign\n"
        "D=x=y\n"
        "A=2\n"
        "K =v\n"
        "E=");
    EXPECT_EQ(m.at("A"), "2");              // last occurrence wins; line trimmed first
    EXPECT_EQ(m.at("B"), " spaced value");  // only the line's ends are trimmed
    EXPECT_EQ(m.at("C"), "\"quoted\"");
    // The split is at the first "=", so later ones belong to the value.
    EXPECT_EQ(m.at("D"), "x=y");
    // The space before "=" stays in the key, which makes "K " and "K" two different keys.
    EXPECT_EQ(m.at("K "), "v");
    EXPECT_EQ(m.at("E"), "");
    // Ten lines give six keys: the comment, the blank line and the line without "=" give none, and
    // A is set twice.
    EXPECT_EQ(m.size(), 6u);
}

TEST(MergeUserEnv, Cases) {
    struct Case {
        const char* name;
        const char* user;
        const char* tmpl;
        // No value means the user's text stands as it is and nothing has to be written.
        std::optional<std::string> want;
    };
    // The user's trailing newlines are cut before this block is added, so "A=1\n\n\n" becomes
    // "A=1" and the two newlines here leave one blank line above the marker.
    const std::string added = "\n\n# — Auto-added by app update —\n";
    // WYK_DEV_MODE stands for the managed keys, whose non-empty template value replaces the
    // user's. For another key such as OTHER the template only fills an empty value. Line endings
    // change only when some line does: a text with nothing to merge keeps its CRLF, but one
    // replaced line turns the whole text to LF.
    const Case cases[] = {
        {"nothing to do", "A=1\n", "A=1\n", std::nullopt},
        {"missing key added after trimmed text", "A=1\n\n\n", "A=1\nNEW=v\n", "A=1" + added + "NEW=v\n"},
        {"managed key takes template value", "WYK_DEV_MODE=true\nX=1\n", "WYK_DEV_MODE=false\n",
         "WYK_DEV_MODE=false\nX=1\n"},
        {"unmanaged user value stands", "OTHER=mine\n", "OTHER=theirs\n", std::nullopt},
        {"unmanaged empty user value filled", "OTHER=\n", "OTHER=theirs\n", "OTHER=theirs\n"},
        {"empty template value never overwrites", "WYK_PROXY_URL=http://p\n", "WYK_PROXY_URL=\n", std::nullopt},
        {"leading spaces replaced, comment kept", "  WYK_DEV_MODE=true\n#WYK_DEV_MODE=true\n", "WYK_DEV_MODE=false\n",
         "WYK_DEV_MODE=false\n#WYK_DEV_MODE=true\n"},
        {"space before = is another key", "WYK_DEV_MODE =true\n", "WYK_DEV_MODE=false\n",
         "WYK_DEV_MODE =true" + added + "WYK_DEV_MODE=false\n"},
        {"duplicate key: both lines replaced", "WYK_DEV_MODE=a\nWYK_DEV_MODE=b\n", "WYK_DEV_MODE=false\n",
         "WYK_DEV_MODE=false\nWYK_DEV_MODE=false\n"},
        {"crlf unchanged stays untouched", "A=1\r\nB=2\r\n", "A=1\n", std::nullopt},
        {"crlf rewritten with lf", "WYK_DEV_MODE=a\r\nB=2\r\n", "WYK_DEV_MODE=false\n", "WYK_DEV_MODE=false\nB=2\n"},
        {"no final newline kept so", "WYK_DEV_MODE=a", "WYK_DEV_MODE=false\n", "WYK_DEV_MODE=false"},
        {"added keys in template order", "", "Z=1\nA=2\n", added + "Z=1\nA=2\n"},
    };
    for (const auto& c : cases) {
        auto got = merge_user_env(c.user, c.tmpl);
        EXPECT_EQ(got, c.want) << c.name;
        // Merging the result again changes nothing.
        if (got) {
            // Without this, repeated syncs could add a second marker block or rewrite the file
            // each time.
            EXPECT_EQ(merge_user_env(*got, c.tmpl), std::nullopt) << c.name;
        }
    }
}

TEST(SyncUserEnvFile, FirstLaunchCopyThenMerge) {
    TempDir t;
    // The data folder does not exist yet, so the first sync has to create it for both the settings
    // file and the log.
    auto rd = t.path / "res", ad = t.path / "appdata", log = t.path / "appdata/backend-startup.log";
    const std::string tmpl = "# settings\nWYK_DEV_MODE=false\nNEW=1\n";
    put(rd / ".env.electron", tmpl);

    auto file = sync_user_env_file(rd, ad, log);
    ASSERT_EQ(file, ad / ".env");
    EXPECT_EQ(slurp(*file), tmpl);  // byte copy, comments included
    struct stat st {};
    ASSERT_EQ(::stat(file->c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries; only the owner may read or
    // write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(slurp(log).find("INFO First launch — creating user .env from template"), std::string::npos);

    // Rewriting an existing file keeps its mode, so the mode is widened to 0644 here; the second
    // 0600 check then proves that the merge sets the mode itself.
    put(*file, "WYK_DEV_MODE=true\nMINE=keep\n");
    ::chmod(file->c_str(), 0644);
    EXPECT_EQ(sync_user_env_file(rd, ad, log), *file);
    // The managed line is replaced where it stands, the user's own key stays and the new key goes
    // under the marker. The template's comment line is not carried over.
    EXPECT_EQ(slurp(*file), "WYK_DEV_MODE=false\nMINE=keep\n\n# — Auto-added by app update —\nNEW=1\n");
    ASSERT_EQ(::stat(file->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(slurp(log).find("INFO Updated user .env with managed keys"), std::string::npos);
    // No temporary left beside it.
    for (auto& e : fs::directory_iterator(ad)) EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
}

TEST(SyncUserEnvFile, MissingTemplateIsLoggedAndGivesNoFile) {
    TempDir t;
    auto log = t.path / "ad/backend-startup.log";
    // Created up front so that the error line has a folder to land in.
    fs::create_directories(t.path / "ad");
    EXPECT_EQ(sync_user_env_file(t.path / "res", t.path / "ad", log), std::nullopt);
    EXPECT_NE(slurp(log).find("ERROR No bundled .env.electron at "), std::string::npos);
}

TEST(SeedDataDir, SeedsOnceWithoutTheDatabase) {
    TempDir t;
    auto rd = t.path / "res", ad = t.path / "ad", log = t.path / "ad/backend-startup.log";
    put(rd / "data/wyk.db", "db");
    put(rd / "data/logs/keep.txt", "k");
    put(rd / "data/seed.json", "{}");

    EXPECT_EQ(seed_data_dir(rd, ad, log), ad / "data");
    EXPECT_TRUE(fs::exists(ad / "data/seed.json"));
    EXPECT_TRUE(fs::exists(ad / "data/logs/keep.txt"));
    EXPECT_FALSE(fs::exists(ad / "data/wyk.db"));
    // No .data.seeding entry may stay behind once the data folder is in place.
    EXPECT_FALSE(fs::exists(ad / ".data.seeding"));
    EXPECT_NE(slurp(log).find("INFO Data dir: " + (ad / "data").string()), std::string::npos);

    // An existing folder, even emptied, is never seeded again.
    fs::remove_all(ad / "data");
    fs::create_directories(ad / "data");
    seed_data_dir(rd, ad, log);
    EXPECT_TRUE(fs::is_empty(ad / "data"));
}

TEST(SeedDataDir, FailedCopyLeavesNoHalfCopiedFolder) {
    TempDir t;
    auto rd = t.path / "res", ad = t.path / "ad", log = t.path / "ad/backend-startup.log";
    put(rd / "data/a.txt", "a");
    // The order in which a folder is read is unspecified, so a.txt may or may not have been copied
    // when the fifo fails. The data folder must be empty in both cases.
    ASSERT_EQ(::mkfifo((rd / "data/zz.fifo").c_str(), 0600), 0);  // cannot be copied as a file

    seed_data_dir(rd, ad, log);
    EXPECT_TRUE(fs::is_directory(ad / "data"));
    EXPECT_TRUE(fs::is_empty(ad / "data"));
    EXPECT_FALSE(fs::exists(ad / ".data.seeding"));
    EXPECT_NE(slurp(log).find("ERROR Failed to seed data dir: "), std::string::npos);
}

// Neither the resource folder nor the application data folder exists here, so both the parent and
// "data" must be created.
TEST(SeedDataDir, NoSeedCreatesEmptyFolder) {
    TempDir t;
    seed_data_dir(t.path / "res", t.path / "ad", t.path / "ad/log");
    EXPECT_TRUE(fs::is_directory(t.path / "ad/data"));
}

TEST(BackendPathEnv, Cases) {
    // The existence check is passed in, so the results do not depend on which folders this machine
    // has.
    auto exists_all = [](const std::string&) { return true; };
    auto exists_none = [](const std::string&) { return false; };
    struct Case {
        std::optional<std::string> path, home;
        bool exist;
        std::string want;
    };
    // The two home folders go after the existing entries, .local/bin first, and only when they
    // exist and are not listed yet. The comparison is case-sensitive, so /HOME/U/.local/bin does
    // not count as /home/u/.local/bin.
    const Case cases[] = {
        {"/usr/bin", std::nullopt, true, "/usr/bin"},
        {"/usr/bin", "/home/u", false, "/usr/bin"},
        {"/usr/bin", "/home/u", true, "/usr/bin:/home/u/.local/bin:/home/u/bin"},
        {"/home/u/.local/bin:/usr/bin", "/home/u", true, "/home/u/.local/bin:/usr/bin:/home/u/bin"},
        {"/HOME/U/.local/bin", "/home/u", true, "/HOME/U/.local/bin:/home/u/.local/bin:/home/u/bin"},
        // An empty PATH gets no leading ":" (that would put the current folder on it).
        {std::nullopt, "/home/u", true, "/home/u/.local/bin:/home/u/bin"},
        {"", "/home/u", true, "/home/u/.local/bin:/home/u/bin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(backend_path_env_from(c.path, c.home,
                                        c.exist ? std::function<bool(const std::string&)>(exists_all) : exists_none),
                  c.want)
            << c.path.value_or("<none>");
}

TEST(BuildChildEnv, SetVariablesReplaceAndFollowInOrder) {
    // Inherited entries with a replaced name are dropped, so no name occurs twice and the child
    // cannot pick up the old PATH. The others keep their order, even one with an empty value.
    auto env = build_child_env({"HOME=/h", "PATH=/old", "BACKEND_PORT=1", "EMPTY="},
                               {{"PATH", "/new"}, {"BACKEND_PORT", "18741"}, {"WYK_BACKEND_TOKEN", "t"}});
    EXPECT_EQ(
        env, (std::vector<std::string>{"HOME=/h", "EMPTY=", "PATH=/new", "BACKEND_PORT=18741", "WYK_BACKEND_TOKEN=t"}));
}
