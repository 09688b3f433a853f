#!/usr/bin/env python3
"""placeholder"""
import sys
open(sys.argv[2], "w").write("// placeholder\n")
