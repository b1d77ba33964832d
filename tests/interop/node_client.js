// A client of node's soap package built from the gateway's served WSDL.
//
// Usage: node node_client.js WSDL_URL
//
// Calls QX_Get, QX_SQL and a failing QX_Get and prints one line per call
// for the test to compare (see interop_test.cc):
//   get rows=N first=Process_Name|Owner
//   sql Situation_Name=...
//   fault EXCEPTION_CLASS FAULTCODE|FAULTSTRING|DETAIL
'use strict';
const path = require('path');
const soap = require(path.join(__dirname, 'node_modules', 'soap'));

// The package gives one object for a single element and an array for more.
const list = (value) => (value === undefined ? [] : Array.isArray(value) ? value : [value]);

async function main() {
  const client = await soap.createClientAsync(process.argv[2]);

  const [got] = await client.QX_GetAsync({object: 'OS_Process', target: 'WEB01:LZ', attribute: ['Process_Name', 'Owner']});
  const rows = list(list(got.TABLE)[0].DATA.ROW);
  console.log(`get rows=${rows.length} first=${rows[0].Process_Name}|${rows[0].Owner}`);

  const [sql] = await client.QX_SQLAsync({
    table: 'Q9SRV.TSITDESC', sql: 'SELECT SITNAME FROM Q9SRV.TSITDESC WHERE SITNAME = "XDB_Instance_Down"'});
  console.log(`sql Situation_Name=${list(list(sql.TABLE)[0].DATA.ROW)[0].Situation_Name}`);

  try {
    await client.QX_GetAsync({object: 'NoSuch_Object'});
    console.log('fault none');
  } catch (error) {
    // The package raises its fault as an Error that carries the parsed
    // fault envelope in error.root.
    const fault = error.root && error.root.Envelope && error.root.Envelope.Body.Fault;
    if (!fault) throw error;
    // A detail with attributes (the request id) comes as {attributes, $value}.
    const detail = fault.detail && typeof fault.detail === 'object' ? fault.detail.$value : fault.detail;
    console.log(`fault ${error.constructor.name}.root ${fault.faultcode}|${fault.faultstring}|${detail || ''}`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
