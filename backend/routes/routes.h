#pragma once
// Route groups. Each lives in its own file and registers its handlers on app.router (and /ws message
// handlers on app.events). Add a group here and in routes.cpp.
#include "core/app.h"
#include "core/language.h"

namespace wyk::backend {

void register_all_routes(App& app);

void register_core_routes(App& app);          // /health, running status, stop scripts
void register_test_routes(App& app);          // /api/test/running, only with WYK_TEST_HOOKS=1
void register_event_socket(App& app);         // /ws
void register_settings_routes(App& app);      // /settings
void register_account_routes(App& app);       // /api/orvik/ sign-in, session, second factor
void register_organisation_routes(App& app);  // /api/orvik/organisation, /api/orvik/organisations
void register_profile_routes(App& app);       // /api/orvik/profile
void register_cloud_data_routes(App& app);    // /cloud: the data service subset reached through supabase-js
void register_cloud_realtime_routes(App& app);  // /cloud/realtime: the data service's live channels
void register_conversation_routes(App& app);  // /conversations
void register_application_routes(App& app);   // /api/applications
void register_git_routes(App& app);           // /api/git/status
void register_update_routes(App& app);        // /updates: a signed test update
void register_recap_stream_routes(App& app);  // /ws/recap/mic, /ws/recap/system
void register_chat_routes(App& app);          // /chat/, chat status, client errors, revert, artifacts, contexts
void register_voice_routes(App& app);         // /ws/audio, /ws/camera, /voice/dictation, spoken answers
void register_notes_routes(App& app);         // /api/notes, /api/notes/folders
void register_recap_routes(App& app);         // /api/recap records
void register_task_routes(App& app);          // /api/recurring-tasks and their timer
void register_provider_key_routes(App& app);   // /api-keys
void register_connector_routes(App& app);      // /telegram, /discord, /whatsapp, /bluebubbles, /api/orvik/integrations
void register_mcp_routes(App& app);            // /mcp/servers
void register_explore_routes(App& app);       // /explore/ roots, browse, preview, create, rename, move, delete
void register_document_routes(App& app);      // /api/documents/ thumbnail, download; /api/link-token
void register_document_preview_routes(App& app);  // /api/documents/preview/, /api/documents/export
void register_search_routes(App& app);        // /api/documents/ index-status, unified-search, search
void register_memory_routes(App& app);        // /memory/, /soul, worker memory, account memory
void register_skill_routes(App& app);         // /api/skills/learned
void register_workspace_routes(App& app);     // /workspace/info, /workspace/move
void register_folder_routes(App& app);        // /explore/browse-fs, /explore/create-folder
void register_agent_routes(App& app);         // /api/agents
void register_project_routes(App& app);       // /explore/projects/{name}/ status, push, deploy; slide viewer
void register_contact_routes(App& app);       // /api/orvik/contacts
void register_onboarding_routes(App& app);    // /discover-user, /dependencies/node, /api/tts/speak
void register_context_routes(App& app);       // /api/contexts, /api/actions
void register_voice_message_routes(App& app);  // /api/voice-messages: recordings the user sends
void register_chat_page_routes(App& app);     // /explore/browse-allowed, the worker memory computer scan

}  // namespace wyk::backend
