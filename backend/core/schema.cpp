/*
 * Holds the database layout as a numbered list of SQL steps that build on one another: step 5, for
 * example, adds columns to the recaps table that step 2 creates, so the steps have to run in
 * ascending order. Step 1 can run over tables that already exist. The later steps use plain CREATE
 * and ALTER statements, which fail when the table, index or column is already there, so each of
 * them can be applied only once to a database. Editing such a step therefore does not reach
 * databases that already have it; a layout change needs a new step with the next number.
 */
#include "core/schema.h"

namespace wyk::backend {

// The adjacent string literals of a step join into one text holding several statements, so each
// statement needs its closing ';' and whoever runs the text must run all of them, not just the
// first. No table declares a foreign key: deleting a row in contexts leaves its rows in
// context_sources and context_chunks, and deleting a note folder leaves folder_id set in
// user_notes, unless the calling code cleans up. The columns added in step 5 have no default, so
// older recaps hold NULL there. "end" is quoted because END is an SQL keyword. context_chunks
// needs an SQLite built with FTS5; its UNINDEXED columns are stored but not searched.
const std::vector<SchemaStep>& schema_steps() {
    // Step 1 is the layout databases had before the steps were numbered; "IF NOT EXISTS" lets such a
    // database take it over with its rows.
    static const std::vector<SchemaStep> steps = {
        {1, "settings, cloud account and conversations",
         "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS cloud_users ("
         " id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, first_name TEXT, last_name TEXT,"
         " account_id TEXT NOT NULL, active_org_id TEXT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS cloud_accounts ("
         " id TEXT PRIMARY KEY, name TEXT NOT NULL, picture_url TEXT, primary_owner_user_id TEXT NOT NULL,"
         " personal INTEGER NOT NULL DEFAULT 0, theme_primary TEXT, theme_primary_foreground TEXT,"
         " created_at TEXT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS cloud_members ("
         " account_id TEXT NOT NULL, user_id TEXT NOT NULL, role TEXT NOT NULL, joined_at INTEGER NOT NULL,"
         " PRIMARY KEY (account_id, user_id));"
         "CREATE TABLE IF NOT EXISTS cloud_tokens ("
         " digest TEXT PRIMARY KEY, kind TEXT NOT NULL, user_id TEXT NOT NULL, expires_at INTEGER NOT NULL);"
         "CREATE TABLE IF NOT EXISTS cloud_attempts ("
         " state_digest TEXT PRIMARY KEY, status TEXT NOT NULL, code_digest TEXT, user_id TEXT,"
         " expires_at INTEGER NOT NULL);"
         "CREATE TABLE IF NOT EXISTS cloud_objects ("
         " bucket TEXT NOT NULL, name TEXT NOT NULL, content_type TEXT NOT NULL, data BLOB NOT NULL,"
         " owner_user_id TEXT NOT NULL, created_at TEXT NOT NULL, PRIMARY KEY (bucket, name));"
         "CREATE TABLE IF NOT EXISTS conversations ("
         " workspace TEXT NOT NULL, id TEXT NOT NULL, title TEXT NOT NULL DEFAULT '',"
         " created_at TEXT NOT NULL, updated_at TEXT NOT NULL, project_id TEXT, pinned INTEGER NOT NULL DEFAULT 0,"
         " settled_at TEXT, chat_type TEXT, repo_path TEXT, folder TEXT, model TEXT, recap_id TEXT,"
         " wyk_activated INTEGER NOT NULL DEFAULT 0, messages TEXT NOT NULL DEFAULT '[]',"
         " PRIMARY KEY (workspace, id));"},
        {2, "notes, note folders, recaps and recurring tasks",
         "CREATE TABLE note_folders (workspace TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL,"
         " created_at TEXT NOT NULL, PRIMARY KEY (workspace, id));"
         "CREATE TABLE user_notes (workspace TEXT NOT NULL, id TEXT NOT NULL, title TEXT NOT NULL DEFAULT '',"
         " body TEXT NOT NULL DEFAULT '', folder_id TEXT, created_at TEXT NOT NULL, updated_at TEXT,"
         " PRIMARY KEY (workspace, id));"
         "CREATE TABLE recaps (workspace TEXT NOT NULL, id TEXT NOT NULL, type TEXT NOT NULL, title TEXT,"
         " start TEXT, \"end\" TEXT, notes TEXT, synthesis TEXT, folder_id TEXT, participants_number INTEGER,"
         " status TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, PRIMARY KEY (workspace, id));"
         "CREATE TABLE recurring_tasks (workspace TEXT NOT NULL, id TEXT NOT NULL, title TEXT NOT NULL,"
         " description TEXT NOT NULL DEFAULT '', priority TEXT NOT NULL, recurrence TEXT NOT NULL,"
         " recurrence_rule TEXT NOT NULL, enabled INTEGER NOT NULL DEFAULT 1, next_at INTEGER,"
         " created_at TEXT NOT NULL, PRIMARY KEY (workspace, id));"
         "CREATE TABLE recurring_task_runs (id TEXT PRIMARY KEY, workspace TEXT NOT NULL, task_id TEXT NOT NULL,"
         " status TEXT NOT NULL, created_at TEXT NOT NULL, summary TEXT);"
         "CREATE INDEX recurring_task_runs_task ON recurring_task_runs (workspace, task_id);"},
        {3, "memory texts, soul, worker memory, account memory and learned skills",
         "CREATE TABLE memory_texts (workspace TEXT NOT NULL, category TEXT NOT NULL, content TEXT NOT NULL,"
         " updated_at TEXT NOT NULL, PRIMARY KEY (workspace, category));"
         "CREATE TABLE agent_souls (workspace TEXT PRIMARY KEY, content TEXT NOT NULL, updated_at TEXT NOT NULL);"
         "CREATE TABLE worker_memory (id INTEGER PRIMARY KEY AUTOINCREMENT, workspace TEXT NOT NULL,"
         " category TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, document_id TEXT, document_name TEXT,"
         " created_at TEXT NOT NULL, updated_at TEXT NOT NULL, UNIQUE (workspace, category, key));"
         "CREATE TABLE account_memory (workspace TEXT PRIMARY KEY, record TEXT NOT NULL, updated_at TEXT NOT NULL);"
         "CREATE TABLE learned_skills (workspace TEXT NOT NULL, skill_id TEXT NOT NULL, title TEXT NOT NULL,"
         " problem TEXT NOT NULL, solution TEXT NOT NULL, tags TEXT NOT NULL, category TEXT NOT NULL, icon TEXT,"
         " favicon_url TEXT, times_used INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL,"
         " updated_at TEXT NOT NULL, PRIMARY KEY (workspace, skill_id));"},
        {4, "agent profiles and contacts",
         "CREATE TABLE agent_profiles (workspace TEXT NOT NULL, agent_id TEXT NOT NULL, record TEXT NOT NULL,"
         " created_at TEXT NOT NULL, PRIMARY KEY (workspace, agent_id));"
         "CREATE TABLE contacts (id TEXT PRIMARY KEY, workspace TEXT NOT NULL, record TEXT NOT NULL,"
         " created_at TEXT NOT NULL);"
         "CREATE INDEX contacts_workspace ON contacts (workspace, created_at);"},
        {5, "recap languages, stored transcripts, calendar events and meeting state",
         "ALTER TABLE recaps ADD COLUMN language TEXT;"
         "ALTER TABLE recaps ADD COLUMN transcript TEXT;"
         "ALTER TABLE recaps ADD COLUMN description TEXT;"
         "ALTER TABLE recaps ADD COLUMN event TEXT;"
         "ALTER TABLE recaps ADD COLUMN meeting_status TEXT;"},
        {6, "document contexts, their sources and chunks, saved actions",
         "CREATE TABLE contexts (id TEXT PRIMARY KEY, workspace TEXT NOT NULL, name TEXT NOT NULL,"
         " description TEXT NOT NULL, created_at TEXT NOT NULL);"
         "CREATE INDEX contexts_workspace ON contexts (workspace, created_at);"
         "CREATE TABLE context_sources (id TEXT PRIMARY KEY, context_id TEXT NOT NULL, source_type TEXT NOT NULL,"
         " source_ref TEXT NOT NULL, display_name TEXT NOT NULL, status TEXT NOT NULL, chunk_count INTEGER NOT NULL,"
         " char_count INTEGER NOT NULL, error TEXT, created_at TEXT NOT NULL);"
         "CREATE INDEX context_sources_context ON context_sources (context_id);"
         "CREATE VIRTUAL TABLE context_chunks USING fts5(text, context_id UNINDEXED, source_id UNINDEXED,"
         " display_name UNINDEXED);"
         "CREATE TABLE saved_actions (id TEXT PRIMARY KEY, workspace TEXT NOT NULL, title TEXT NOT NULL,"
         " prompt TEXT NOT NULL, created_at TEXT NOT NULL);"},
    };
    // The list is a function-local static, built on the first call, and C++ guarantees that this
    // happens once even when several threads arrive together. The returned reference stays valid
    // until the program's static objects are destroyed, so callers need no copy. Entries stand in
    // ascending order of their numbers, 1 to 6, and a new step belongs at the end: placed earlier,
    // it would break that order for a caller that walks the list from front to back. A database at
    // step 4, for example, still lacks the recap columns of step 5 and the context tables of step
    // 6.
    return steps;
}

}  // namespace wyk::backend
