If a Then b = 1 Else c = &HFF : d = "q""r" _
 & 2
While i < 3 : i = i + 1 : Wend
ReDim Preserve z(2)
Erase z
Set o = Nothing
