#!/usr/bin/env python3
"""Starts tests/servers/s3rver_peer.js under node in this process (exec), so that the test's peer handling stops it
like any other loopback peer. Usage: s3rver_peer.py DATA_DIR PORT_FILE OBJECTS_FILE.

s3rver makes its continuation tokens with DES, which OpenSSL 3 keeps in its legacy provider; without that provider
every truncated listing answers InternalError."""
import os
import sys

script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "s3rver_peer.js")
os.execvp("node", ["node", "--openssl-legacy-provider", script] + sys.argv[1:])
