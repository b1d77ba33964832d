/*
 * Reads and writes one file through a stdio stream. The constructor only keeps the name and mode;
 * the path is built on first need by open() or getFileSize(), and open() must succeed before data
 * can move. The reading methods share the stream's position, so a whole read after readRecord()
 * returns just what is left. Statuses are returned as numbers, with 5 also meaning the end of the
 * file.
 */
#include "http/files/file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/string_util.h"
#include "http/adapter/http_server.h"
#include "http/files/file_directory.h"
#include "platform/file_system.h"
#include "platform/status.h"
#include "platform/trace.h"

// The name is copied and owned by the object, and null becomes the empty string. An empty path
// marks one that is not built yet.
WSQL_File::WSQL_File(const char* n, WSQL_File_Open_Mode m)
    : mode(m), written(0), name(WSQL_Strdup(n ? n : "", 0)), stream(nullptr) {
  TRC_FUNC();
  path[0] = '\0';
  TRC_PRINTF(TRC_FLOW, "Filename: \"%s\"", name ? name : "");
}

WSQL_File::~WSQL_File() {
  close();
  free(name);
}

int WSQL_File::buildPath() {
  // The path is built once and then kept, so a later change of the file directory does not move
  // this object to another file.
  if (path[0] != '\0' || !name) return 0;
  // A name with a slash is taken as it stands, without the file directory in front.
  if (strchr(name, '/')) {
    snprintf(path, sizeof path, "%s", name);
    return 0;
  }
  const char* directory = WSQL_FileServerDirectory();
  size_t n = strlen(directory);
  // Avoids a doubled slash: "/srv/html" and "/srv/html/" both give "/srv/html/export.txt" for
  // export.txt.
  const char* separator = (n > 0 && directory[n - 1] == '/') ? "" : "/";
  snprintf(path, sizeof path, "%s%s%s", directory, separator, name);
  return 0;
}

int WSQL_File::open(WSQL_HttpServer* server) {
  TRC_FUNC();
  written = 0;
  buildPath();
  const char* how = mode == WSQL_FILE_READ ? "r" : mode == WSQL_FILE_WRITE ? "w" : nullptr;
  // A bad mode returns before close(), so a stream opened earlier is left as it was.
  if (!how) return kStatusBadParameter;
  close();
  stream = xsp_fs::OpenStream(path, how);
  if (!stream) {
    // Saved first, because the trace calls below may change errno.
    int error = errno;
    TRC_PRINTF(TRC_ALWAYS, "File Export check \"%s\" - %d", name, error);
    if (TRC_ON(TRC_FLOW)) {
      TRC1_Printf(&trc1_point_, __LINE__, "Unable to open \"%s\" - %d", name, error);
      TRC1_Printf(&trc1_point_, __LINE__, "File Export check \"%s\" - %d", name, error);
    }
    if (server) server->setRequestError(true, "Unable to open file.", name, 0);
    return kStatusNotFound;
  }
  return 0;
}

int WSQL_File::write(const void* data, unsigned count, WSQL_HttpServer* server) {
  TRC_FUNC();
  if (!stream) return 0;
  size_t n = fwrite(data, 1, count, stream);
  written += (unsigned)n;
  if (n == count) {
    TRC_PRINTF(TRC_FLOW, "%d bytes written to \"%s\"", (int)written, name);
    return 0;
  }
  TRC_PRINTF(TRC_FLOW, "Error writing to \"%s\" - \"%s\"", name, strerror(errno));
  if (server) server->setRequestError(false, "Error writing to file.", name, 0);
  return kStatusIoError;
}

int WSQL_File::read(void* data, unsigned* count, WSQL_HttpServer* /*server*/) {
  TRC_FUNC();
  if (!stream) return kStatusNotFound;
  size_t n = fread(data, 1, *count, stream);
  // Any byte counts as success, even when fewer than *count arrived.
  if (n > 0) return 0;
  if (ferror(stream)) {
    int error = errno;
    TRC_PRINTF(TRC_FLOW, "Error reading %s - %d - %s", name, error, strerror(error));
    return kStatusIoError;
  }
  return kStatusNotFound;
}

int WSQL_File::readRecord(void* data, unsigned size, WSQL_HttpServer* /*server*/) {
  TRC_FUNC();
  // fgets needs room for its terminating NUL. It keeps the newline, and a line longer than the
  // buffer continues in the next call.
  if (!stream || size == 0) return kStatusNotFound;
  if (fgets((char*)data, (int)size, stream)) return 0;
  if (ferror(stream)) {
    int error = errno;
    TRC_PRINTF(TRC_FLOW, "Error reading %s - %d - %s", name, error, strerror(error));
    return kStatusIoError;
  }
  return kStatusNotFound;
}

int WSQL_File::read(WSQL_ResponseBuffer** text, unsigned* count, WSQL_HttpServer* server) {
  int size = getFileSize();
  // The file size is only a starting size; the loop below grows the buffer when it is full. If
  // this allocation fails, *text and *count stay untouched.
  WSQL_ResponseBuffer* buffer = new (std::nothrow) WSQL_ResponseBuffer(size > 0 ? (unsigned long)size : 0);
  if (!buffer || !buffer->getBuffer()) {
    delete buffer;
    if (server) server->setRequestMemoryError();
    return kStatusNoMemory;
  }
  int rc = 0;
  for (;;) {
    if (buffer->freeSpace() == 0 && buffer->reallocBuffer(0) != 0) {
      if (server) server->setRequestMemoryError();
      rc = kStatusNoMemory;
      break;
    }
    char* at = *buffer;  // write position, NUL-terminated spare space
    unsigned room = (unsigned)buffer->freeSpace();
    size_t n = stream ? fread(at, 1, room, stream) : 0;
    if (n == 0) {
      // The loop ends only on a read of nothing, so a complete read gives kStatusNotFound and not
      // 0.
      rc = (stream && ferror(stream)) ? kStatusIoError : kStatusNotFound;
      break;
    }
    at[n] = '\0';
    buffer->recalc();
  }
  // The buffer is handed over even after a failure in the loop, with what was read so far; the
  // caller deletes it.
  if (count) *count = (unsigned)buffer->getLength();
  *text = buffer;
  return rc;
}

void WSQL_File::close() {
  if (stream) {
    fclose(stream);
    // Lets close() run again, as it does in open() and in the destructor.
    stream = nullptr;
  }
}

int WSQL_File::getFileSize() {
  TRC_FUNC();
  buildPath();
  struct stat st;
  if (xsp_fs::Current().Stat(path, &st) != 0) return 0;
  // The extra 1 tells an empty file (1) from a file without a status (0).
  int size = (int)st.st_size + 1;
  TRC_PRINTF(TRC_FLOW, "File size = %d", size);
  return size;
}
