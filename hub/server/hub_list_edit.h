// Line-based edits of the hub list file: inserting a HUB element before the
// ENTERPRISE end tag and dropping HUB elements by position.
//
// Every rewrite goes through one process-wide lock, a temporary file in the
// same directory that is flushed and synced before it replaces the file, and
// a sync of the directory afterwards, so that a crash at any point leaves
// either the old or the new file in place (and the backup of the old one).
#pragma once

#include <cstdio>

namespace xsp_hubfile {

// Writes text as XML element text: "&", "<", ">" and quotes escaped.
void WriteEscaped(FILE* out, const char* text);

// Writes the HUB element of a new hub in the form the editors expect:
// a newline, "<HUB>", one element per line, "</HUB>" and two newlines.
// Values are escaped; line breaks are the caller's to refuse.
void WriteHubElement(FILE* out, const char* rvnName, const char* suffix, const char* serviceName,
                     const char* aliasName);

// Copies in to out, inserting the hub element before the ENTERPRISE end tag.
// Returns 1 when the end tag was found.
int CopyWithNewHub(FILE* in, FILE* out, const char* rvnName, const char* suffix,
                   const char* serviceName, const char* aliasName);

// Copies in to out without the hubs at the 1-based positions of list
// ("#2#5"); of several consecutive empty lines only the first is kept.
void CopyWithoutHubs(FILE* in, FILE* out, const char* list);

}  // namespace xsp_hubfile
