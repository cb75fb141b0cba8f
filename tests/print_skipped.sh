#!/bin/sh
# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST): says why each skipped test was skipped,
# on the console and not only in ctest's log. Usage: print_skipped.sh LAST_TEST_LOG
log=$1
[ -f "$log" ] || exit 0
awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $3; out = ""; inside = 0; next }
    /^Output:$/ { inside = 1; next }
    /^<end of output>$/ { inside = 0; next }
    inside && /^-+$/ { next }
    inside { out = out "\n    " $0 }
    /^Test Pass Reason:$/ { reason = 1; next }
    reason && /Skip regular expression|Skipped/ { skipped[name] = out }
    /^Test Failed|^Test Passed|^Test Skipped/ { if ($0 ~ /Skipped/) skipped[name] = out; reason = 0 }
    END {
        for (n in skipped) {
            text = skipped[n]
            # The lines that say why: GoogleTest writes them after "Skipped", scripts alone.
            why = ""
            k = split(text, lines, "\n")
            for (i = 1; i <= k; ++i) {
                if (lines[i] ~ /: Skipped$/) { why = lines[i + 1]; break }
            }
            if (why == "") for (i = 1; i <= k; ++i) if (lines[i] !~ /^ *$/) { why = lines[i]; break }
            sub(/^ +/, "", why)
            printf "skipped: %s: %s\n", n, why
        }
    }' "$log" | sort
