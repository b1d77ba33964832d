// The module's registration with the command-line host, and its build
// identification.
#include "build_info.h"
#include "command/command_host.h"
#include "command/module_build_strings.h"
#include "platform/trace.h"

// The host's table of contents; a host without one leaves this null.
extern "C" __attribute__((weak)) char plxContentsHeader[];

namespace {

// The number of entries appears again as the 1 in moduleData, so a second command needs both
// places changed.
const MOD1_entryList commandTable[1] = {
    {"deletesit", &deletesit},
};

// The zero padding after the name is part of the layout: the tests read this record by byte
// offset.
const MOD1_ModuleData moduleData = {
    "deletesit",
    commandTable,
    1,
    0,
};

}  // namespace

// Held for the platform; nothing in the module reads it.
extern "C" __attribute__((visibility("hidden"))) void* const MOD1_ContentsHeader[1] = {plxContentsHeader};

namespace {

const char* const buildInformation[] = {
    XSP_BUILD_DATE,
    XSP_BUILD_TIME,
    __FILE__,
    "",
    "deletesit",
    "deletesit",
    "",
    DELETESIT_HOST_OS_RELEASE,
    DELETESIT_HOST_OS_VERSION,
    DELETESIT_HOST_OS_NAME,
    DELETESIT_HOST_NAME,
    DELETESIT_HOST_MACHINE,
    DELETESIT_PLATFORM_CODE,
    DELETESIT_PLATFORM_CODE,
    "01",
    "XSP",
    XSP_BUILD_REVISION,
    "xsp-" XSP_BUILD_VERSION,
    nullptr,
};

const char* const buildComments[] = {
    DELETESIT_C_COMPILER,
    DELETESIT_C_OPTIONS,
    DELETESIT_CXX_COMPILER,
    DELETESIT_CXX_OPTIONS,
    DELETESIT_BUILD_MACROS,
    DELETESIT_COMPILER_VERSION,
    "xsp deletesit command module " XSP_BUILD_VERSION,
    "built " XSP_BUILD_DATE " " XSP_BUILD_TIME " from revision " XSP_BUILD_REVISION,
    nullptr,
};

// The + 1 is the closing nullptr, which buildInfo's 18 leaves out. A string added without raising
// both numbers stops the build here.
static_assert(sizeof(buildInformation) / sizeof(buildInformation[0]) == 18 + 1, "18 information strings");
static_assert(sizeof(buildComments) / sizeof(buildComments[0]) == 8 + 1, "8 comment strings");

// Both lists can be walked by count or up to their nullptr.
const MOD1_BuildInfo buildInfo = {18, 8, buildInformation, buildComments};

}  // namespace

// The record has static storage, so the pointer handed over stays valid while the module is
// loaded.
extern "C" __attribute__((visibility("default"))) void mod1entd(void) {
  TRC_FUNC();
  plxRegisterModule(&moduleData, 0);
}

// The caller receives a pointer to the module's own record, not a copy; a null argument is
// ignored.
extern "C" __attribute__((visibility("default"))) void qxbld00(const MOD1_BuildInfo** where) {
  if (where) *where = &buildInfo;
}
