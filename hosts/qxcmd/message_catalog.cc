/*
 * Reads message texts from a directory of XML files and turns identifiers with inserts into lines
 * to show. load takes the files in name order, and loadFile fills one map per file from its
 * message elements; find, format and split only read those maps. split takes a message of the form
 * id@insert@insert apart, and format sets inserts into the text through fillInserts.
 */
#include "hosts/qxcmd/message_catalog.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/xml/xml_document.h"
#include "platform/file_system.h"
#include "platform/parse_number.h"

namespace qxcmd {

namespace {

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An attribute that is missing, empty, unreadable or outside 0 to 99 gives the fallback.
int attributeNumber(XSP_XML& doc, const char* name, int fallback) {
  char* v = nullptr;
  if (doc.getAttribute(name, &v) != 0 || !v || !*v) return fallback;
  int n = 0;
  return XSP_ParseInt(v, 0, 99, &n) == 0 ? n : fallback;
}

}  // namespace

// "%1 at 5%%" with the insert A gives "A at 5%". A number without an insert vanishes, any other %
// stays, and inserted text is not scanned again, so a %2 inside it is kept.
std::string fillInserts(const std::string& text, const std::vector<std::string>& inserts) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (next >= '1' && next <= '9') {
        size_t k = static_cast<size_t>(next - '1');
        if (k < inserts.size()) out += inserts[k];
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool MessageCatalog::loadFile(const std::string& path, std::string* error) {
  std::string content;
  if (!xsp_fs::ReadWholeFile(path.c_str(), &content)) {
    *error = "cannot read " + path;
    return false;
  }
  XSP_XML doc;
  if (doc.parseMessage(content.data(), content.size()) != 0) {
    *error = path + ": " + (doc.getParseError() ? doc.getParseError() : "not a message file");
    while (!error->empty() && error->back() == '\n') error->pop_back();
    return false;
  }
  // Keyed by the name without its directory, which is what find's file argument has to match. An
  // id that comes twice keeps the later text.
  std::map<std::string, MessageText>& messages = files_[baseName(path)];
  int count = 0;
  if (doc.getArray("message", &count) != 0) return true;
  do {
    char* id = nullptr;
    // In a do loop continue goes to the condition, so nextNode still moves past an element without
    // an id.
    if (doc.getAttribute("id", &id) != 0 || !id) continue;
    MessageText m;
    char* value = nullptr;
    int length = 0;
    if (doc.getNodeValue(&value, &length) == 0) m.text.assign(value, length);
    m.inserts = attributeNumber(doc, "inserts", -1);
    m.joined = attributeNumber(doc, "joined", 0);
    char* prompt = nullptr;
    m.prompt = doc.getAttribute("prompt", &prompt) == 0 && prompt && std::string(prompt) == "yes";
    messages[id] = m;
  } while (doc.nextNode() == 0);
  return true;
}

bool MessageCatalog::load(const std::string& directory, std::string* error) {
  std::vector<std::string> listed;
  if (xsp_fs::Current().ListDirectory(directory.c_str(), &listed) != 0) {
    *error = "cannot read the message directory " + directory;
    return false;
  }
  std::vector<std::string> names;
  for (std::string& name : listed)
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) names.push_back(std::move(name));
  std::sort(names.begin(), names.end());
  // A file that fails does not stop the others: their messages can be used even when the result is
  // false.
  bool ok = true;
  for (const std::string& name : names) {
    std::string why;
    if (!loadFile(directory + "/" + name, &why)) {
      if (!error->empty()) *error += "; ";
      *error += why;
      ok = false;
    }
  }
  return ok;
}

const MessageText* MessageCatalog::find(const std::string& id, const std::string& file) const {
  if (!file.empty()) {
    auto f = files_.find(file);
    if (f != files_.end()) {
      auto m = f->second.find(id);
      if (m != f->second.end()) return &m->second;
    }
  }
  // A message the named file lacks, or whose file is not loaded, is still looked for in all files.
  for (const auto& f : files_) {
    auto m = f.second.find(id);
    if (m != f.second.end()) return &m->second;
  }
  return nullptr;
}

std::string MessageCatalog::format(const std::string& id, const std::vector<std::string>& inserts,
                                   const std::string& file) const {
  const MessageText* m = find(id, file);
  if (!m) {
    std::string out = id;
    for (const std::string& i : inserts) out += " " + i;
    return out;
  }
  return id + " " + fillInserts(m->text, inserts);
}

void MessageCatalog::split(const std::string& message, std::string* id, std::vector<std::string>* inserts) const {
  inserts->clear();
  size_t at = message.find('@');
  *id = message.substr(0, at);
  while (at != std::string::npos) {
    size_t next = message.find('@', at + 1);
    inserts->push_back(message.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next;
  }
  const MessageText* m = find(*id);
  // Joining needs a declared count and a position from 1 to that count, which also keeps first +
  // surplus inside the vector.
  if (!m || m->inserts < 0 || m->joined < 1 || m->joined > m->inserts) return;
  size_t declared = static_cast<size_t>(m->inserts);
  if (inserts->size() <= declared) return;
  // The surplus fields were "@" signs inside the joined insert.
  size_t first = static_cast<size_t>(m->joined - 1);
  // For "M@a@b@c" with 2 inserts declared and joined 2, first is 1 and surplus 1, so a, b, c
  // become a and "b@c".
  size_t surplus = inserts->size() - declared;
  std::string joined = (*inserts)[first];
  for (size_t k = 1; k <= surplus; ++k) joined += "@" + (*inserts)[first + k];
  (*inserts)[first] = joined;
  inserts->erase(inserts->begin() + static_cast<long>(first) + 1,
                 inserts->begin() + static_cast<long>(first + surplus) + 1);
}

}  // namespace qxcmd
