#!/usr/bin/env bash
# Drives the browser MCP server of both programs with the official MCP TypeScript SDK
# client against a real agent browser service.
set -euo pipefail
export BM_ZOR=$1 BM_APP=$2 BM_TEST_PACKAGES=$3
exec node --test "$(dirname "$0")/browser_mcp_sdk.test.mjs"
