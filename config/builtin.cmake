# The values that the program's configuration leaves to us. Each is used from
# here only: the build generates everything that depends on them (the content
# security policy, the grant pattern, the update settings).

# https:// and a 9-character host.
set(ORVANE_PRODUCTION_WORKSPACE_ORIGIN "https://orvane.fr")
# https:// and a 19-character host, then /updater.json.
set(ORVANE_PRODUCTION_UPDATE_ENDPOINT "https://releases.orvane.app/updater.json")
# Base64 of the 114-byte minisign public-key file of the release signing key.
# This one is a placeholder: its secret key exists nowhere, so a client built
# with it can never accept an update. A release build must set
# ORVANE_UPDATE_PUBKEY to the public key of its own release signing key.
set(ORVANE_PRODUCTION_UPDATE_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDgxQ0NGQkZFMDI0NUNGRDYKUldUV3owVUMvdnZNZ1pLRUZHNG85U3M0RnlYbENqS1V4VGZLMGZyUWdldGRrSGcyeHpab3hJN3oK")

# The shell's own names.
set(ORVANE_LOCAL_SCHEME "shell")             # local-page scheme, 5 letters
# The IPC loopback host (13 characters) names only the CSP's IPC origin: the
# shell serves no http host, so no navigation policy keeps one as its own.
set(ORVANE_IPC_HOST "ipc.localhost")
set(ORVANE_IPC_ORIGIN "http://${ORVANE_IPC_HOST}")  # the CSP's IPC loopback origin
