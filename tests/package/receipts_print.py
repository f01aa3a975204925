#!/usr/bin/env python3
"""Checks, through the sandbox's dashboard, that an installed kestrova prints: once it has
registered both demo printers, one order is raised for each, and each must be reported
"received", "data_fetched", "printed" with no error and reach its printer once, byte for byte
as the platform served it.

usage: receipts_print.py DASHBOARD_URL [SECONDS]    (exit status 0 when both printed)
"""
import base64
import json
import sys
import time
import urllib.request

PRINTERS = ("P1", "P2")
EXPECTED_STATUSES = ["received", "data_fetched", "printed"]


def request(url, method="GET"):
    with urllib.request.urlopen(urllib.request.Request(url, data=b"" if method == "POST" else None,
                                                       method=method), timeout=30) as response:
        return json.loads(response.read().decode("utf-8"))


def wait_for(condition, what, deadline, base):
    while True:
        try:
            state = request(base + "/api/state")
            if condition(state):
                return state
        except OSError:
            pass  # the dashboard is momentarily busy; ask again
        if time.monotonic() >= deadline:
            sys.exit(f"Timed out waiting until {what}")
        time.sleep(0.25)


def registered(state, printer):
    return any(r["printer_id"] == printer and int(r["count"]) > 0 for r in state.get("registrations", []))


def job(state, job_id):
    return next((j for j in state.get("jobs", []) if j["job_id"] == job_id), None)


def printed(state, job_id):
    found = job(state, job_id)
    return found is not None and "printed" in found["statuses"] and found["receipts"]


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    base = sys.argv[1].rstrip("/")
    seconds = float(sys.argv[2]) if len(sys.argv) == 3 else 180
    deadline = time.monotonic() + seconds

    wait_for(lambda s: all(registered(s, p) for p in PRINTERS), "kestrova registered both printers", deadline, base)
    jobs = {}
    for printer in PRINTERS:
        answer = request(f"{base}/api/orders?printer_id={printer}", method="POST")
        if len(answer.get("jobs", [])) != 1:
            sys.exit(f"No job was raised for {printer}: {answer}")
        jobs[printer] = answer["jobs"][0]["job_id"]
    state = wait_for(lambda s: all(printed(s, j) for j in jobs.values()), "both orders were printed", deadline, base)

    failures = []
    for printer, job_id in jobs.items():
        found = job(state, job_id)
        if found["statuses"] != EXPECTED_STATUSES or found["errors"]:
            failures.append(f"{job_id}: statuses {found['statuses']}, errors {found['errors']}")
        if len(found["receipts"]) != 1:
            failures.append(f"{job_id}: {len(found['receipts'])} receipts instead of one")
            continue
        receipt = next(r for r in state["receipts"] if str(r["id"]) == str(found["receipts"][0]))
        served = base64.b64decode(found["receipt_base64"])
        received = base64.b64decode(receipt["base64"])
        if receipt["printer_id"] != printer or not served or received != served:
            failures.append(f"{job_id}: the receipt on {receipt['printer_id']} is not the one served for {printer}")
        else:
            print(f"{printer}: job {job_id} printed, {len(received)} bytes via {receipt['via']}")
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    main()
