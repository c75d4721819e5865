#pragma once
// The database layout as ordered, numbered steps. The store runs the steps past the database's
// `PRAGMA user_version`, each in its own transaction, and records the step's number. A new table or column
// is a new step at the end; a step that has shipped never changes.
#include <string>
#include <vector>

namespace wyk::backend {

struct SchemaStep {
    int version;       // 1, 2, 3, ... in order
    std::string name;  // what the step does, for errors
    std::string sql;
};

const std::vector<SchemaStep>& schema_steps();

}  // namespace wyk::backend
