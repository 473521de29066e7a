s = "a"
Do While Len(s) < 100
  s = s & s
Loop
Out.Print Mid(s, 2, 3) & Replace(s, "a", "b", 1, 2) & UCase("x") & Hex(255) & #1/2/2000#
