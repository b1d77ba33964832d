// The client's statuses: a hub store status as the DSC1 status a caller
// sees.
#pragma once

namespace dsc {

int StatusOf(int storeStatus);

}  // namespace dsc
