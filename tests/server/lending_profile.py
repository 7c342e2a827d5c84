"""The profile the unattended suites lend with: the first case of the start arguments' shared
fixture (the page's own builder is held to it), with no provider API (so no version check leaves
the machine) and the agent's files in the data folder."""

import json
import os

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "start-arguments.json")
KEY = "vdz-unattended-test-key-0815"
RESUMED = "lending: 已自动恢复出借"
# What a managed profile file may hold, as a fleet's configuration gives it.
MANAGED_FIELDS = ("modelCode", "apiFormat", "baseUrl", "runtimeModelId", "nodeName", "providerBaseUrl",
                  "statePath", "supervisorControlPath", "logLevel", "maxP2pConnections", "maxTotalConcurrency")


def profile_and_request():
    """The profile to save and the start request the page would send for it."""
    with open(FIXTURE, encoding="utf-8") as file:
        case = json.load(file)["cases"][0]
    profile = dict(case["profile"], providerBaseUrl="", statePath="state.json",
                   supervisorControlPath="control.json")
    args = list(case["expected"]["args"])
    at = args.index("--provider-base-url")
    del args[at:at + 2]
    args = ["state.json" if value == case["profile"]["statePath"] else
            "control.json" if value == case["profile"]["supervisorControlPath"] else
            KEY if value == case["keys"]["apiKey"] else value for value in args]
    request = {"args": args, "env": case["expected"]["env"], "cwd": None, "controlPath": "control.json"}
    return profile, request


def managed_profile():
    """The managed profile file's content for the same settings: no keys."""
    profile, _ = profile_and_request()
    return {name: profile[name] for name in MANAGED_FIELDS}
