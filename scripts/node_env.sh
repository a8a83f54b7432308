# Sourced by the scripts: puts the Node.js that setup.sh installed (when the
# system's is too old for the front-end build) first on PATH.
if [ -x "$(pwd)/.cache/node/bin/node" ]; then
  export PATH="$(pwd)/.cache/node/bin:$PATH"
fi
