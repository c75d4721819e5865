/*
 * Hands the one App to the registration function of each route group in turn, and every group adds
 * its own handlers to it. A group that is declared in routes.h but not called here still compiles,
 * yet its endpoints are never registered. The group of test routes comes last and depends on the
 * test_hooks setting.
 */
#include "routes/routes.h"

namespace wyk::backend {

void register_all_routes(App& app) {
    register_core_routes(app);
    register_event_socket(app);
    register_settings_routes(app);
    register_account_routes(app);
    register_organisation_routes(app);
    register_profile_routes(app);
    register_cloud_data_routes(app);
    register_cloud_realtime_routes(app);
    register_conversation_routes(app);
    register_application_routes(app);
    register_git_routes(app);
    register_update_routes(app);
    register_recap_stream_routes(app);
    register_chat_routes(app);
    register_voice_routes(app);
    register_notes_routes(app);
    register_recap_routes(app);
    register_task_routes(app);
    register_provider_key_routes(app);
    register_connector_routes(app);
    register_mcp_routes(app);
    register_explore_routes(app);
    register_document_routes(app);
    register_document_preview_routes(app);
    register_search_routes(app);
    register_memory_routes(app);
    register_skill_routes(app);
    register_workspace_routes(app);
    register_folder_routes(app);
    register_agent_routes(app);
    register_project_routes(app);
    register_contact_routes(app);
    register_onboarding_routes(app);
    register_context_routes(app);
    register_voice_message_routes(app);
    register_chat_page_routes(app);
    // Other groups, such as search, skills and tasks, check the same flag themselves for their own
    // /api/test routes.
    if (app.config.test_hooks) register_test_routes(app);
}

}  // namespace wyk::backend
