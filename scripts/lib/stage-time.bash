# SPDX-License-Identifier: MIT
# Sourced by scripts/check and its stage scripts: after each stage, one line with its wall time
# and the CPU time (user+sys) of everything it ran, which stays comparable on a busy machine.
#   stage_time_start NAME   ends the running stage (printing its line) and starts timing NAME
#   stage_time_end          ends the running stage, if any, printing its line

stage_time_name=""
stage_time_wall=0
stage_time_ticks=0
stage_time_hz=$(getconf CLK_TCK 2>/dev/null || echo 100)

# User+sys clock ticks of the waited-for children of the script's shell (fields 16 and 17 of
# /proc/PID/stat); $$ names that shell even from the subshell this runs in.
stage_time_child_ticks() {
  local stat
  read -r stat </proc/$$/stat
  stat=${stat##*) }
  set -- $stat
  echo $(( ${14} + ${15} ))
}

stage_time_end() {
  [ -n "$stage_time_name" ] || return 0
  local ticks
  read -r ticks < <(stage_time_child_ticks)
  printf -- '---- %s: %d s (CPU %d s)\n' "$stage_time_name" $((SECONDS - stage_time_wall)) \
    $(( (ticks - stage_time_ticks + stage_time_hz / 2) / stage_time_hz ))
  stage_time_name=""
}

stage_time_start() {
  stage_time_end
  stage_time_name=$*
  stage_time_wall=$SECONDS
  read -r stage_time_ticks < <(stage_time_child_ticks)
}
