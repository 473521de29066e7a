"""Generator of control run files (qzControl.run): description -> sections -> container; presets; mutations."""
