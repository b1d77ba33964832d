// The gSOAP service's interface: soapcpp2's input (not a C++ header), from
// which the build generates the service's data types, their serialisers
// and the dispatcher (soap_serve). It declares the one operation the
// service answers, QX_Get as the gateway's WSDL describes it (SOAP 1.1,
// document/literal), and the answer with typed rows of the two objects it
// serves.
//
// Identifiers follow soapcpp2's rules: PREFIX__Name is the element Name in
// the namespace bound to PREFIX (_USCORE stands for an underscore, a single
// underscore for a hyphen: SOAP_CHK__Success is SOAP-CHK:Success); a
// leading underscore makes a class an element rather than a type; @ marks
// an attribute; a pointer member is an optional element.

//gsoap ns service name: QxGetService
//gsoap ns service style: document
//gsoap ns service encoding: literal
//gsoap ns service namespace: urn:xsp-gateway:soap
//gsoap ns schema namespace: urn:xsp-gateway:soap
//gsoap ns schema elementForm: unqualified
//gsoap a schema namespace: urn:xsp-gateway:attributes
//gsoap a schema elementForm: qualified
//gsoap SOAP_CHK schema namespace: urn:xsp-gateway:soap-check

#import "stlvector.h"
#include <string>

// --- the request: QX_Get and its elements, all optional ----------------------

class _ns__QX_USCOREGet {
 public:
  std::string* table;
  std::string* object;
  std::string* target;
  std::string* targets;
  std::vector<std::string> parma;
  std::vector<std::string> filter;
  std::vector<std::string> afilter;
  std::vector<std::string> column;
  std::vector<std::string> attribute;
  std::string* history;
  std::string* results;
  std::string* sql;
  std::string* thrunode;
  std::string* action;
  std::string* hub;
  std::string* userid;
  std::string* password;
  std::string* handle;
  std::string* PersistRequest;
  std::string* xsl;
  @std::string* persist;
  @std::string* handle_;  // the attribute handle (soapcpp2 drops the trailing underscore)
};

// --- the answer: SOAP-CHK:Success, its tables and their rows -----------------

// A numeric attribute's value: the decimal the stored integer stands for
// (or the shown name of an enumerated value), marked dt="number".
class a__Number {
 public:
  std::string __item;
  @std::string dt 1;
};

// One row of either object: OS_Process rows carry System_Name to
// Process_State, OS_CPU rows Write_Time to CPU_State; the other columns stay
// null and are left out.
class a__Row {
 public:
  std::string* Write_USCORETime;
  std::string* System_USCOREName;
  std::string* Timestamp;
  a__Number* Process_USCOREId;
  std::string* Process_USCOREName;
  std::string* Owner;
  a__Number* CPU_USCOREPercent;
  a__Number* Memory_USCOREKB;
  std::string* Process_USCOREState;
  a__Number* CPU_USCOREId;
  a__Number* User_USCORECPU_USCOREPercent;
  a__Number* System_USCORECPU_USCOREPercent;
  a__Number* Idle_USCORECPU_USCOREPercent;
  a__Number* CPU_USCOREState;
};

class a__Data {
 public:
  std::vector<a__Row*> ROW;
};

class a__Table {
 public:
  @std::string name 1;  // the table's qualified name
  std::string* OBJECT;
  a__Data* DATA;
};

class a__SuccessContent {
 public:
  std::vector<a__Table*> TABLE;
};

// --- the operation ------------------------------------------------------------

//gsoap ns service method-action: QX_USCOREGet urn:xsp-gateway:soap#QX_Get
int __ns__QX_USCOREGet(_ns__QX_USCOREGet* ns__QX_USCOREGet, a__SuccessContent& SOAP_CHK__Success);
