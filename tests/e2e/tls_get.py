#!/usr/bin/python3
"""GETs a URL over TLS with Python's own client, the server's certificate
checked against the CA file given: prints the HTTP status and the body, or
"error: ..." and exits 1."""
import ssl
import sys
import urllib.error
import urllib.request


def main():
    url, ca_file = sys.argv[1], sys.argv[2]
    context = ssl.create_default_context(cafile=ca_file)
    try:
        with urllib.request.urlopen(url, context=context, timeout=30) as answer:
            print(answer.status)
            print(answer.read().decode("utf-8", "replace"))
    except urllib.error.HTTPError as error:
        print(error.code)
        print(error.read().decode("utf-8", "replace"))
    except Exception as error:
        print("error: %s" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
