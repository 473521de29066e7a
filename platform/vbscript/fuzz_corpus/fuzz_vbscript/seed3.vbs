On Error Resume Next
x = 1 / 0
Out.Print Err.Number
Select Case x
 Case 1, 2 To 3
 Case Is > 4
 Case Else
End Select
