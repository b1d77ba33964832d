// What the file server needs of the hub subsystem: the file directory and
// a hub's service name.
#pragma once

class WSQL_Hub;

const char* WSQL_FileServerDirectory();
const char* WSQL_FileServerServiceName(WSQL_Hub* hub);
