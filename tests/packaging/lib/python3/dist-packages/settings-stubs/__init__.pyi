# Generated from the settings catalogue at build time; do not edit.
# The types are those of the built-in values: an overridable setting holds
# whatever local_settings defines under its name.
from typing import Any, List


#: The tool's debug switch.
DEBUG: bool

#: The tool's version: three decimal numbers joined by dots.
TOOL_VERSION: str

#: The kind of updater.
UPDATER_TYPE: str

#: The kind of list.
LIST_TYPE: str

#: The names of the firmware types.
FIRMWARE_TYPES: List[str]

#: The names of the device's file-system types.
FILESYSTEM_TYPES: List[str]

#: The base address of the maker's software server.
SERVER_URL: str

#: The base address of the Orbelt cloud platform's interface server.
ORBELT_URL: str

#: The switch for Sigfox registration.
SIGFOX_REGISTRATION: bool

#: The firmware types that belong to the Orbelt cloud platform.
ORBELT_FIRMWARES: List[str]

#: The authentication password (empty unless a deployment sets it).
AUTH_PWD: str

#: The request paths that count as secure queries.
SECURE_QUERIES: List[str]

#: The serial ports to pass over, as device paths.
SKIP_PORTS: List[str]

#: The serial baud rates, as decimal texts, fastest first.
BAUDRATES: List[str]

#: The labels of the items of device information.
INFO_TYPES: List[str]

#: The regular expression an Orbelt cloud platform token must match as a whole.
ORBELT_TOKEN_PATTERN: str

#: The client name for Sigfox.
SIGFOX_CLIENT_NAME: str

#: The largest time-out (no unit is fixed here).
MAX_TIMEOUT: int


class Args:
    'An empty, open record type for the tool to fill.'

    def __getattr__(self, name: str) -> Any: ...
    def __setattr__(self, name: str, value: Any) -> None: ...
