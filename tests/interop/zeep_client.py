"""A zeep client built from the gateway's served WSDL.

Usage: zeep_client.py WSDL_URL

Calls QX_Get, QX_SQL and a failing QX_Get, then QX_Get again with a
WS-Security UsernameToken header, and prints one line per call for the
test to compare (see interop_test.cc):

  get rows=N first=Process_Name|Owner
  sql Situation_Name=...
  fault EXCEPTION_CLASS FAULTCODE|FAULTSTRING|DETAIL
  wsse rows=N
"""
import sys

import zeep
from lxml import etree
from zeep.wsse.username import UsernameToken


def columns(row):
    # A row is an object whose elements are the attributes asked for.
    return {etree.QName(element).localname: element.text for element in row._value_1}


def first_table(answer):
    return answer.TABLE[0]


def get(client):
    return client.service.QX_Get(object="OS_Process", target="WEB01:LZ", attribute=["Process_Name", "Owner"])


def main():
    wsdl = sys.argv[1]
    client = zeep.Client(wsdl)

    rows = [columns(row) for row in first_table(get(client)).DATA.ROW]
    print("get rows=%d first=%s|%s" % (len(rows), rows[0]["Process_Name"], rows[0]["Owner"]))

    answer = client.service.QX_SQL(
        table="Q9SRV.TSITDESC", sql='SELECT SITNAME FROM Q9SRV.TSITDESC WHERE SITNAME = "XDB_Instance_Down"')
    row = columns(first_table(answer).DATA.ROW[0])
    print("sql Situation_Name=%s" % row["Situation_Name"])

    try:
        client.service.QX_Get(object="NoSuch_Object")
        print("fault none")
    except zeep.exceptions.Fault as fault:
        detail = fault.detail.text if fault.detail is not None else ""
        print("fault %s.%s %s|%s|%s" % (type(fault).__module__, type(fault).__name__, fault.code, fault.message, detail))

    secured = zeep.Client(wsdl, wsse=UsernameToken("someone", "secret"))
    rows = first_table(get(secured)).DATA.ROW
    print("wsse rows=%d" % len(rows))


if __name__ == "__main__":
    main()
