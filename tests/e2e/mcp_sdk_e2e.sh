#!/usr/bin/env bash
# Drives `brindlemor-zor mcp` with the official MCP TypeScript SDK client (from the
# test support's pinned packages, tests/support/agents) over real pipes.
set -euo pipefail
export BM_ZOR=$1 BM_TEST_PACKAGES=$2
exec node --test "$(dirname "$0")/mcp_sdk.test.mjs"
