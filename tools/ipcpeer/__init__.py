"""A peer of the IPC protocol written from its description: transport, messages, client and fake server."""
