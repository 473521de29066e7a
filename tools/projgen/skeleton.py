"""Sub-commands of gen_project.py (filled in by its owner)."""

COMMANDS = ()


def add_commands(sub):
    pass


def handles(command):
    return command in COMMANDS


def run(args):
    return 0
