# local_settings.py of a sample deployment: it sits in the tool's folder,
# beside the module settings, and replaces the overridable settings it names.
# This one has two mistakes in it, which the module silently ignores and
# `settings-report examples/deployment` points out.

# The deployment's own servers. Both are https and a host name only.
SERVER_URL = "https://updates.example.net"
ORBELT_URL = "https://api.example.net"

# 24 characters of Base64 encoding 16 bytes. Keep the real one out of
# version control: this one is only an example.
AUTH_PWD = "c2VjcmV0LXBhc3N3b3JkIQ=="

# Mistake 1, a typo: there is no SIGFOX_REGISTER, so Sigfox registration
# stays off (the setting is SIGFOX_REGISTRATION).
SIGFOX_REGISTER = True

# Mistake 2, a fixed setting: local_settings cannot change the baud rates.
BAUDRATES = ["115200"]
