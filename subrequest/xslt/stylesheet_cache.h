// Parsed stylesheets, kept by file and modification time so that each is
// parsed once until its file changes. Shared by every request thread.
#pragma once
#include <libxslt/xsltInternals.h>

#include <cstddef>
#include <memory>
#include <string>

using XSP_Stylesheet = std::shared_ptr<xsltStylesheet>;

// At most this many parsed stylesheets are kept; the one used longest ago
// makes room for a new one.
constexpr size_t kMaxCachedStylesheets = 64;
// A stylesheet file larger than this is not parsed.
constexpr long long kMaxStylesheetBytes = 4LL * 1024 * 1024;

// The parsed stylesheet in the file at path (a real path inside the file
// directory), parsed again when the file's modification time or size has
// changed; null when the file cannot be read or is not a stylesheet. A
// stylesheet handed out stays valid for its holder even when the cache
// drops it.
XSP_Stylesheet XSP_CachedStylesheet(const std::string& path);

// Drops every kept stylesheet.
void XSP_ClearStylesheetCache();
