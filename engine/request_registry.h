// The registry of live requests: every constructed and not yet destroyed
// WSQL_Request, spread over kShards shards, each a list under a lock of its
// own. A request joins the shard of the thread that creates it, so service
// threads that each run their own requests take different locks; a request
// resumed or deleted on another thread still leaves its own shard. The
// walks (the expiry thread, the persisted-request limit, shutdown, the
// count of live requests) visit every shard, one shard at a time.
//
// A request is found by handle through the handle table (platform/hdl),
// never through the shards: lookups do not take a shard's lock. Who may
// delete a registered request is settled by its state flags: the call that
// holds it active, or a walk that claims an idle persisted one by setting
// active and retiring in one step (WSQL_Request::claimToRetire).
//
// The functions of the registry are WSQL_Request's static members, in
// engine/request_registry.cc.
#pragma once

#include "platform/mutex.h"

class WSQL_Request;

// A request's place in its shard's list; read and written only under that
// shard's lock (and by the walk that took the request out of the list).
struct WSQL_RegistryLinks {
  WSQL_Request* prev = nullptr;
  WSQL_Request* next = nullptr;
};

// Requests the registry lists at most, counted over all its shards, so
// that calls spread over many threads hold no more than calls on one; a
// request past it refuses to start.
constexpr int WSQL_MAX_REQUESTS = 65535;

// One shard, on a cache line of its own.
struct alignas(64) WSQL_RequestShard {
  xsp::Mutex mutex;
  WSQL_Request* first GUARDED_BY(mutex) = nullptr;
  int count GUARDED_BY(mutex) = 0;

  void add(WSQL_Request* request) REQUIRES(mutex);
  void remove(WSQL_Request* request) REQUIRES(mutex);
  WSQL_Request* next(const WSQL_Request* request) const REQUIRES(mutex);
};
