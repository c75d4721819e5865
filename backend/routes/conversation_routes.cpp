// Conversations of the active workspace: list, detail, create, title, flags and deletes.
#include "routes/cloud.h"
#include "routes/routes.h"

namespace wyk::backend {

namespace {

constexpr size_t kMaxIdBytes = 200;
constexpr size_t kMaxTextBytes = 1000;

json summary(const Row& r) {
  json messages = json::parse(r.text("messages"), nullptr, false);
  return {{"id", r.text("id")},
          {"title", r.text("title")},
          {"created_at", r.text("created_at")},
          {"updated_at", r.text("updated_at")},
          {"project_id", r.text_or_null("project_id")},
          {"pinned", r.integer("pinned") != 0},
          {"settled_at", r.text_or_null("settled_at")},
          {"message_count", messages.is_array() ? messages.size() : 0},
          {"chat_type", r.text_or_null("chat_type")},
          {"repo_path", r.text_or_null("repo_path")},
          {"folder", r.text_or_null("folder")},
          {"model", r.text_or_null("model")},
          {"wyk_activated", r.integer("wyk_activated") != 0}};
}

std::optional<Row> find(App& app, const std::string& ws, const std::string& id) {
  auto rows = app.store.query("SELECT * FROM conversations WHERE workspace = ? AND id = ?", {ws, id});
  if (rows.empty()) return std::nullopt;
  return rows[0];
}

Row require(App& app, const std::string& ws, const std::string& id) {
  auto row = find(app, ws, id);
  if (!row) throw HttpError(404, "Conversation not found");
  return *row;
}

// A text member: absent/null gives nothing; other types are refused.
std::optional<std::string> text_member(const json& body, const char* key, size_t max = kMaxTextBytes) {
  if (!body.contains(key) || body[key].is_null()) return std::nullopt;
  if (!body[key].is_string()) throw HttpError(422, std::string("Field must be a string: ") + key);
  std::string v = body[key].get<std::string>();
  if (v.size() > max) throw HttpError(422, std::string("Field is too long: ") + key);
  return v;
}

std::optional<bool> bool_member(const json& body, const char* key) {
  if (!body.contains(key) || body[key].is_null()) return std::nullopt;
  if (!body[key].is_boolean()) throw HttpError(422, std::string("Field must be a boolean: ") + key);
  return body[key].get<bool>();
}

SqlValue or_null(const std::string& s) { return s.empty() ? SqlValue(nullptr) : SqlValue(s); }

}  // namespace

void register_conversation_routes(App& app) {
  cloud::ensure_schema(app);
  app.store.exec(
      "CREATE TABLE IF NOT EXISTS conversations ("
      " workspace TEXT NOT NULL, id TEXT NOT NULL, title TEXT NOT NULL DEFAULT '',"
      " created_at TEXT NOT NULL, updated_at TEXT NOT NULL, project_id TEXT, pinned INTEGER NOT NULL DEFAULT 0,"
      " settled_at TEXT, chat_type TEXT, repo_path TEXT, folder TEXT, model TEXT, recap_id TEXT,"
      " wyk_activated INTEGER NOT NULL DEFAULT 0, messages TEXT NOT NULL DEFAULT '[]',"
      " PRIMARY KEY (workspace, id))");

  app.router.get("/conversations", [&app](const Request&) {
    auto rows = app.store.query("SELECT * FROM conversations WHERE workspace = ? ORDER BY updated_at DESC, id",
                                {cloud::current_workspace(app)});
    json list = json::array();
    for (const auto& r : rows) list.push_back(summary(r));
    return Response::json_body({{"conversations", list}});
  });

  // Creates the row, or marks an existing one as started by the user when wyk_activated is sent.
  app.router.post("/conversations", [&app](const Request& req) {
    json body = req.json_object();
    auto id = text_member(body, "id", kMaxIdBytes);
    if (!id || id->empty()) throw HttpError(422, "Missing field: id");
    std::string title = text_member(body, "title").value_or("New conversation");
    auto activated = bool_member(body, "wyk_activated");
    json messages = body.value("messages", json::array());
    if (!messages.is_array()) throw HttpError(422, "Field must be a list: messages");
    std::string now = cloud::iso_now();
    std::string created = text_member(body, "created_at", 64).value_or(now);
    std::string updated = text_member(body, "updated_at", 64).value_or(created);
    std::string ws = cloud::current_workspace(app);
    auto row = app.store.transaction([&] {
      if (auto existing = find(app, ws, *id)) {
        if (activated && *activated)
          app.store.run("UPDATE conversations SET wyk_activated = 1 WHERE workspace = ? AND id = ?", {ws, *id});
        return require(app, ws, *id);
      }
      app.store.run(
          "INSERT INTO conversations (workspace, id, title, created_at, updated_at, project_id, recap_id,"
          " wyk_activated, messages) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {ws, *id, title, created, updated, or_null(text_member(body, "project_id").value_or("")),
           or_null(text_member(body, "recap_id").value_or("")), int64_t(activated.value_or(false) ? 1 : 0),
           messages.dump()});
      return require(app, ws, *id);
    });
    return Response::json_body(summary(row), 201);
  });

  app.router.get("/conversations/{id}", [&app](const Request& req) {
    Row r = require(app, cloud::current_workspace(app), req.param("id"));
    json out = summary(r);
    json messages = json::parse(r.text("messages"), nullptr, false);
    out["messages"] = messages.is_array() ? messages : json::array();
    return Response::json_body(out);
  });

  app.router.patch("/conversations/{id}/title", [&app](const Request& req) {
    json body = req.json_object();
    auto title = text_member(body, "title");
    if (!title) throw HttpError(422, "Missing field: title");
    std::string ws = cloud::current_workspace(app);
    require(app, ws, req.param("id"));
    app.store.run("UPDATE conversations SET title = ?, updated_at = ? WHERE workspace = ? AND id = ?",
                  {*title, cloud::iso_now(), ws, req.param("id")});
    return Response::json_body(summary(require(app, ws, req.param("id"))));
  });

  app.router.patch("/conversations/{id}/flags", [&app](const Request& req) {
    json body = req.json_object();
    std::string ws = cloud::current_workspace(app), id = req.param("id");
    auto pinned = bool_member(body, "pinned");
    auto settled = bool_member(body, "settled");
    auto clear_type = bool_member(body, "clear_chat_type");
    auto chat_type = text_member(body, "chat_type", 64);
    auto project = text_member(body, "project_id");
    auto repo = text_member(body, "repo_path", 4096);
    auto folder = text_member(body, "folder");
    auto model = text_member(body, "model");
    app.store.transaction([&] {
      require(app, ws, id);
      auto set = [&](const char* column, SqlValue v) {
        app.store.run(std::string("UPDATE conversations SET ") + column + " = ? WHERE workspace = ? AND id = ?",
                      {std::move(v), ws, id});
      };
      if (pinned) set("pinned", int64_t(*pinned ? 1 : 0));
      if (settled) set("settled_at", *settled ? SqlValue(cloud::iso_now()) : SqlValue(nullptr));
      if (clear_type && *clear_type) set("chat_type", nullptr);
      else if (chat_type) set("chat_type", or_null(*chat_type));
      if (project) {
        set("project_id", or_null(*project));
        set("updated_at", cloud::iso_now());
      }
      if (repo) set("repo_path", or_null(*repo));
      if (folder) set("folder", or_null(*folder));
      if (model) set("model", or_null(*model));
    });
    return Response::json_body(summary(require(app, ws, id)));
  });

  // Deleting is idempotent: a conversation that is already gone counts as deleted.
  app.router.del("/conversations/{id}", [&app](const Request& req) {
    app.store.run("DELETE FROM conversations WHERE workspace = ? AND id = ?",
                  {cloud::current_workspace(app), req.param("id")});
    return Response::no_content();
  });

  app.router.del("/conversations", [&app](const Request&) {
    app.store.run("DELETE FROM conversations WHERE workspace = ?", {cloud::current_workspace(app)});
    return Response::no_content();
  });
}

}  // namespace wyk::backend
