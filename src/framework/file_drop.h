#pragma once
// Files dropped from the file manager onto a web view: the drop's URI list read into local paths. The page
// gets no native paths from the view, so the window hands them on as the "webview-drag-drop" event.
#include <string>
#include <string_view>
#include <vector>

namespace wyk::fw {

inline constexpr const char* kDragDropEvent = "webview-drag-drop";

// Local paths of a text/uri-list (RFC 2483): comment lines and blank lines skipped, "file:" URIs of this
// machine only (empty host or "localhost"), percent escapes decoded. A URI naming another scheme or host,
// a relative path, a decoded NUL or a bad escape is left out.
std::vector<std::string> paths_from_uri_list(std::string_view text);

}  // namespace wyk::fw
