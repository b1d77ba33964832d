// Property blocks of a path: values set on the path itself, over the hub's
// own properties as its database holds them.
#include <map>
#include <memory>
#include <string>

#include "platform/dsc/client_objects.h"
#include "platform/dsc/client_status.h"
#include "platform/mutex.h"
#include "platform/trace.h"

namespace dsc {

int SlotSetPropertiesImpl(DSC1_Handle* h, DSC1_Properties* block, long, long) {
  TRC_FUNC();
  auto path = Find<PathObj>(h, DSC1_KIND_PATH);
  if (!path) return DSC1_DEAD_HANDLE;
  if (!block || block->count < 0 || block->count > DSC1_MAX_PROPERTIES) return DSC1_BAD_PARAMETER;
  xsp::MutexLock g(&path->mutex);
  if (int lost = path->Check()) return lost;
  for (int i = 0; i < block->count; ++i) path->setProperties[block->property[i].id] = block->property[i].value;
  return DSC1_OK;
}

int SlotGetPropertiesImpl(DSC1_Handle* h, DSC1_Properties* block, int* status, long) {
  TRC_FUNC();
  auto path = Find<PathObj>(h, DSC1_KIND_PATH);
  int result = DSC1_OK;
  if (!path) result = DSC1_DEAD_HANDLE;
  else if (!block || block->count < 0 || block->count > DSC1_MAX_PROPERTIES) result = DSC1_BAD_PARAMETER;
  if (result == DSC1_OK) {
    xsp::MutexLock g(&path->mutex);
    result = path->Check();
    std::map<int, int> props;
    if (result == DSC1_OK) {
      std::string error;
      int st = 0;
      std::unique_ptr<Connection> c = path->hub->Acquire(&st, &error);
      if (!c) {
        result = StatusOf(st);
      } else {
        const std::map<int, int>* read = nullptr;
        result = StatusOf(c->Properties(&read));
        if (result == DSC1_OK) props = *read;
        path->hub->Release(std::move(c));
      }
      NoteHubStatus(*path->hub, result);
    }
    if (result == DSC1_OK)
      for (int i = 0; i < block->count; ++i) {
        int id = block->property[i].id;
        auto own = path->setProperties.find(id);
        auto it = props.find(id);
        block->property[i].value =
            own != path->setProperties.end() ? own->second : (it != props.end() ? it->second : 0);
      }
  }
  if (status) *status = result;
  return result;
}

}  // namespace dsc
