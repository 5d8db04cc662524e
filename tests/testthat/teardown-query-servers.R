# Stops the HTTP servers that the query tests started (helper-http.R).
stop_query_servers()
