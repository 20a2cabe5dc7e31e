# Shared by the benchmark scripts: sourced, not run.

# Writes FOLDER/config.json for a program paired with the service stand-in
# at SITE and playing from GAME_FOLDER, so it runs paired from the start.
# The key is taken through the service's own pairing steps; written in the
# clear, it is taken as one and protected at the next save.
#   write_paired_settings SITE FOLDER GAME_FOLDER
write_paired_settings() {
  local site=$1 folder=$2 game=$3 code key
  code=$(curl -sf -X POST "$site/api/v1/devices" | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["code"], d["secret"])')
  curl -sf -X POST "$site/_sim/approve?code=${code%% *}" >/dev/null
  key=$(curl -sf -X POST -d "{\"secret\":\"${code#* }\"}" "$site/api/v1/devices/${code%% *}/claim" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["key"])')
  mkdir -p "$folder"
  python3 -c 'import json,sys; print(json.dumps({"wow": sys.argv[1], "key": sys.argv[2]}), end="")' \
    "$game" "$key" > "$folder/config.json"
}
