#!/usr/bin/env bash
# Drives `brindlemor-zor mcp` with the official MCP TypeScript SDK client (from the
# front end's development packages) over real pipes.
set -euo pipefail
export BM_ZOR=$1 BM_WEB=$2
exec node --test "$(dirname "$0")/mcp_sdk.test.mjs"
