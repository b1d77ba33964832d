// The host's message files: XML files of <message id="..."> elements whose
// texts name their inserts as %1, %2, ...
//
//   <messages>
//     <message id="005I" inserts="4" joined="3">Situation %3 was deleted.</message>
//     <message id="004I" prompt="yes">Delete situation %1? Enter y or n:</message>
//   </messages>
//
// inserts: how many inserts the message takes; when a message text handed
// back by a command splits into more "@" fields than that, the surplus
// belongs to the insert named by joined (a name that itself holds "@").
// prompt: shown without a line end, for an answer on the same line.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qxcmd {

struct MessageText {
  std::string text;
  int inserts = -1;  // -1: not declared
  int joined = 0;    // 1-based insert that absorbs surplus fields, 0: none
  bool prompt = false;
};

class MessageCatalog {
 public:
  // Reads every *.xml file of the directory. False with the reason when the
  // directory cannot be read; a file that does not parse is reported and
  // skipped.
  bool load(const std::string& directory, std::string* error);
  // Reads one message file.
  bool loadFile(const std::string& path, std::string* error);

  // The message from the named file, else from any file; null if unknown.
  const MessageText* find(const std::string& id, const std::string& file = std::string()) const;

  // "ID text" with the inserts filled in; an unknown message shows its
  // identifier and inserts as they came.
  std::string format(const std::string& id, const std::vector<std::string>& inserts,
                     const std::string& file = std::string()) const;

  // Splits a command's message ("ID@insert@insert...") into its identifier
  // and inserts, honouring the message's declared insert count.
  void split(const std::string& message, std::string* id, std::vector<std::string>* inserts) const;

 private:
  std::map<std::string, std::map<std::string, MessageText>> files_;  // file name -> id -> text
};

// Fills %1..%9 with the inserts; %% is a percent sign.
std::string fillInserts(const std::string& text, const std::vector<std::string>& inserts);

}  // namespace qxcmd
