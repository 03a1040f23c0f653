#!/usr/bin/python3
"""Plot a tovane-sim CSV: output voltage, switching and command frequency,
input current, and the status and fault bits against time.

usage: plot.py RUN.csv OUT.png [TITLE]
Needs matplotlib (Debian: python3-matplotlib, run with /usr/bin/python3).
"""
import csv
import sys

STATUS = ["STB", "Running", "SyncEn", "TonEn", "AftSt", "ExtCtrl", "RunReq", "BurstMode"]
FAULT = ["External", "OverCurr", "OpenLoop", "Uinput", "CapMode"]


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("plot.py: matplotlib is missing (Debian: apt-get install python3-matplotlib)", file=sys.stderr)
        return 1
    cols = {}
    try:
        with open(argv[1], newline="") as f:
            for row in csv.DictReader(f):
                for k, v in row.items():
                    cols.setdefault(k, []).append(float(v))
    except (OSError, ValueError) as e:
        print(f"plot.py: cannot read {argv[1]}: {e}", file=sys.stderr)
        return 1
    if not cols.get("time_s"):
        print(f"plot.py: {argv[1]} holds no rows", file=sys.stderr)
        return 1
    t = cols["time_s"]
    fig, ax = plt.subplots(5, 1, sharex=True, figsize=(11, 11),
                           gridspec_kw={"height_ratios": [3, 3, 3, 2.2, 1.4]})
    ax[0].plot(t, cols["output_v"], lw=0.8)
    ax[0].set_ylabel("output (V)")
    ax[1].plot(t, [f / 1e3 for f in cols["switching_hz"]], lw=0.8, label="switching (PWM period)")
    ax[1].plot(t, [f / 1e3 for f in cols["command_hz"]], lw=0.8, label="external command")
    ax[1].set_ylabel("frequency (kHz)")
    ax[1].legend(loc="upper right", fontsize=8)
    ax[2].plot(t, cols["input_a"], lw=0.5, label="source current (switching-period mean)")
    ax[2].plot(t, [i / 1000 for i in cols["Iin_real"]], lw=0.5, label="firmware Iin_real")
    ax[2].set_ylabel("input (A)")
    ax[2].legend(loc="upper right", fontsize=8)
    for k, name in enumerate(STATUS):
        ax[3].step(t, [k + 0.8 * ((int(s) >> k) & 1) for s in cols["status"]], where="post", lw=0.8)
    ax[3].set_yticks([k + 0.4 for k in range(len(STATUS))], STATUS, fontsize=7)
    ax[3].set_ylabel("status")
    for k, name in enumerate(FAULT):
        ax[4].step(t, [k + 0.8 * ((int(s) >> k) & 1) for s in cols["fault"]], where="post", lw=0.8, color="C3")
    ax[4].set_yticks([k + 0.4 for k in range(len(FAULT))], FAULT, fontsize=7)
    ax[4].set_ylabel("fault")
    ax[4].set_xlabel("time (s)")
    fig.suptitle(argv[3] if len(argv) > 3 else argv[1])
    fig.tight_layout()
    try:
        fig.savefig(argv[2], dpi=110)
    except OSError as e:
        print(f"plot.py: cannot write {argv[2]}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
