#!/usr/bin/python3
"""Runs homothety's end-to-end checks, the package homothety_e2e beside this file:
run.py --help tells the arguments."""
from homothety_e2e.__main__ import main

main()
