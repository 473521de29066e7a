// The ipcQz shared library: its exports come from the wire and transport libraries.
