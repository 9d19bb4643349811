admin
moderator
cosysop
root
