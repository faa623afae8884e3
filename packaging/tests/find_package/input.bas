x = 1 : y = "a:b"
  Print x   ' say it : twice
' all comment
