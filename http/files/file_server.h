// WSQL_FileServer: answers every request that is neither SOAP nor an action
// with a file of the gateway's file directory.
#pragma once

#include "platform/hsv/hsv1.h"

class WSQL_HttpServer;
class WSQL_Hub;

class WSQL_FileServer {
 public:
  // Serves the file the path names (relative to the hub's service name),
  // or a refusal or "not found" page. Always 0: the outcome goes to the
  // client.
  static int serveFile(WSQL_HttpServer* server, WSQL_Hub* hub);
  // Same, with the service name given directly (for hosts and tests).
  static int serveFileForService(WSQL_HttpServer* server, const char* serviceName);
  // Media type by the text after the first "." of the name.
  static HSV1_media_t determineMediaType(const char* name);
  // Up to 8 characters of name (to its first "."), ".", up to 8 characters
  // of qualifier, all in upper case.
  static void convertMVSFilename(const char* qualifier, const char* name, char* out);
};

// One entry of the media table.
struct WSQL_MimeMapEntry {
  const char* extension;
  unsigned short length;
  HSV1_media_t media;
};
extern const WSQL_MimeMapEntry WSQL_mime_map[];
