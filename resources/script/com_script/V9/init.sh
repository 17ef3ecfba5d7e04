#!/bin/bash
# Runs once each time a terminal opens on this server, before the shell starts. Nothing to prepare
# yet: it succeeds quietly.
exit 0
